#ifndef QLM_TESTS_ENGINE_STRESS_WORKLOAD_H
#define QLM_TESTS_ENGINE_STRESS_WORKLOAD_H

// Many clients at once over one table, each on a thread of its own with a
// client id of its own, through BTRCALLID (a server URI or a local path):
// inserts one by one and in bulk, updates, deletes, transactions that
// commit or abort, plain and locking keyed reads and extended reads, on
// records of their own and on a small set of records they all fight over.
// Every status that the engine must not give is kept as a finding; each
// client keeps the records its acknowledged writes left, so that a check
// afterwards can find every one of them.
//
// Who may hold what, and so which statuses are faults: a client writes its
// "even" records only outside transactions and never lock-reads them, its
// "odd" records only in transactions or under explicit locks, and the shared
// records only outside transactions. So a plain read of anything but an odd
// record is never entitled to 84.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qlm::tests {

#pragma pack(push, 1)
struct stressRecord {
  std::int32_t code;    // key 0: unique, changeable
  std::int32_t group;   // key 1: duplicates, changeable
  std::int32_t serial;  // key 2: auto-increment (inserts leave it 0 for the engine)
  std::uint32_t stamp;  // the write that stored this image: client and count
  char filler[16];
};
#pragma pack(pop)
static_assert(sizeof(stressRecord) == 32, "stress record is 32 bytes");

// The create layout of the stress table.
std::string stressFileSpec();

// What went wrong, by kind: how often, and the first example. Thread-safe.
class findings {
public:
  void add(const std::string& kind, const std::string& example);
  std::size_t count(const std::string& kind) const;
  std::size_t total() const;
  std::string summary() const;

private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::pair<std::size_t, std::string>> m_kinds;
};

// The kinds of findings that name a known way of going wrong.
namespace finding {
extern const char plainReadRefused[];      // a plain read answered 84 for a short write lock
extern const char extendedRowOutOfKey[];   // an extended read row out of key order
extern const char staleWriteGave8[];       // update/delete of a record deleted meanwhile
extern const char autoIncrementRefused[];  // an auto-increment insert answered 5 or 84
}  // namespace finding

struct stressSettings {
  std::string fileUri;            // the table file: a server URI or a local path
  int clients = 8;
  int operationsPerClient = 3000;
  std::chrono::milliseconds timeLimit{20000};
  std::uint16_t firstClientSlot = 300;
};

// The records a client's acknowledged writes left: code -> image (a serial
// of 0 is one the client never saw: it came with a bulk insert).
using recordModel = std::map<std::int32_t, stressRecord>;

struct stressOutcome {
  std::vector<recordModel> acknowledged;  // per client
  std::size_t operations = 0;
};

// Creates the table, runs the clients to their end and leaves every
// client's sessions ended.
void runStress(const stressSettings& settings, findings& found, stressOutcome& outcome);

// Walks the table through the engine (physical order, then each key) and
// compares the walks with each other and with the acknowledged writes;
// returns the records by bookmark.
std::map<std::uint32_t, stressRecord> walkThroughEngine(const stressSettings& settings,
                                                        findings& found);

// The acknowledged writes against the records a walk found: each one there
// as written, and no record of a client's own that it did not write.
void compareWithAcknowledged(const std::map<std::uint32_t, stressRecord>& records,
                             const stressOutcome& outcome, findings& found);

}  // namespace qlm::tests

#endif
