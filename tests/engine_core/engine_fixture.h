#ifndef QLM_TESTS_ENGINE_CORE_ENGINE_FIXTURE_H
#define QLM_TESTS_ENGINE_CORE_ENGINE_FIXTURE_H

// An engine in a fresh temporary data directory with one session, and
// helpers that build the record layouts the engine is sent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "create_images.h"
#include "qlm/db/engine/core/engine.h"

namespace enginetest {

using qlm::db::engine::core::reply;
using qlm::db::engine::core::request;

// Operation codes used by the tests.
enum op : std::uint16_t {
  opOpen = 0, opClose = 1, opInsert = 2, opUpdate = 3, opDelete = 4, opGetEqual = 5,
  opGetNext = 6, opGetPrevious = 7, opGetGreater = 8, opGetGreaterOrEqual = 9,
  opGetLess = 10, opGetLessOrEqual = 11, opGetFirst = 12, opGetLast = 13, opCreate = 14,
  opStat = 15, opSetDirectory = 17, opGetDirectory = 18, opBegin = 19, opEnd = 20,
  opAbort = 21, opGetPosition = 22, opGetDirect = 23, opStepNext = 24, opStop = 25,
  opVersion = 26, opUnlock = 27, opReset = 28, opSetOwner = 29, opClearOwner = 30, opCreateIndex = 31,
  opDropIndex = 32, opStepFirst = 33, opStepLast = 34, opStepPrevious = 35,
  opBulkInsert = 40, opContinuous = 42, opByPercentage = 44, opFindPercentage = 45,
  opUpdateByKey = 70, opDeleteByKey = 71, opConnect = 78, opBeginSnapshot = 88,
  opEndSnapshot = 89, opFillSchema = 90, opBlobSend = 92, opBlobHeader = 93
};

class tempDirectory {
public:
  tempDirectory();
  ~tempDirectory();
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

struct engineFixture {
  engineFixture();
  ~engineFixture();

  // One call on the fixture's session (or another).
  reply call(std::uint16_t operation, int keyNumber, std::uint32_t cursor,
             const std::string& data = std::string(), std::uint32_t dataCapacity = 4096,
             const std::string& key = std::string(), std::uint16_t keyCapacity = 255);
  reply callOn(qlm::db::engine::core::session& s, std::uint16_t operation, int keyNumber,
               std::uint32_t cursor, const std::string& data, std::uint32_t dataCapacity,
               const std::string& key, std::uint16_t keyCapacity);
  // Opens a file by name in the database "test"; returns the cursor id.
  std::uint32_t open(const std::string& file, int mode = 0, const std::string& owner = "");
  // Restarts the engine on the same directory.
  void restart();
  // Creates "user.dat" from the user definition and opens it; returns the
  // cursor id, 0 when the create or the open failed.
  std::uint32_t createUserFile();

  tempDirectory directory;
  // The files under the storage at the next restart; empty: the machine's.
  std::shared_ptr<rocksdb::Env> storageEnv;
  // Told by each reopen of the storage at the next restart where it may be
  // held (engine.h, options::closedForReopen); empty: nobody.
  std::function<void()> closedForReopen;
  // Told of the storage's write errors and reopens, and how often it tries
  // again, from the next restart.
  std::function<void(const std::string&)> storageNews;
  qlm::db::engine::core::reopenPacing storageReopen;
  std::unique_ptr<qlm::db::engine::core::engine> engine;
  std::unique_ptr<qlm::db::engine::core::session> session;
};

std::string uri(const std::string& file, const std::string& database = "test");

// The "user" table: id Integer 4 (key 0, unique, modifiable), name ZString
// 33, select Integer 4, in Integer 4. Records are 45 bytes.
std::string userDefinition();
std::string userRecord(std::int32_t id, const std::string& name);
std::int32_t userId(const std::string& record);
std::string userName(const std::string& record);
std::string intKey(std::int32_t id);

// Create layouts: keys is a list of keys, each a list of segments.
using segment = qlm::tests::layoutSegment;
using qlm::tests::fileSpecOf;

std::string little32(std::uint32_t value);
std::uint32_t little32(const std::string& bytes, std::size_t at = 0);

// A bulk-insert buffer of the given record images.
std::string bulkBuffer(const std::vector<std::string>& records);

// Whether `done` comes true within `limit`, looked at every few
// milliseconds: a guard against a wait that never ends, not a measure.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace enginetest

#endif
