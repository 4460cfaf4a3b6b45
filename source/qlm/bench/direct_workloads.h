#ifndef QLM_BENCH_DIRECT_WORKLOADS_H
#define QLM_BENCH_DIRECT_WORKLOADS_H

// The benchmark's workloads sent straight through the engine entry
// BTRCALLID, with the requests the client library makes for the same work
// (the same record images, keys, groups and extended-read requests) but
// without the library: the yardstick for what the library costs. They work
// on the table file "user" that osbench_32 creates.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qlm::bench {

// A failed engine call or a record read back with the wrong key.
struct engineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The table's record: "id" (4 bytes) and "name" (myVarChar, a length byte
// and its text) take 105 bytes as the library lays them out: the length it
// asks for in an extended read.
const std::uint32_t directRecordLength = 105;
const int directRowsPerRequest = 20;

// One database object's worth of engine state: a client id and the
// position block of the open table "user". clientSlot tells the ids of one
// process apart (the library's database objects use slots 0 to 49).
class directTable {
public:
  directTable(const std::string& tableUri, std::uint16_t clientSlot);
  ~directTable();
  directTable(const directTable&) = delete;
  directTable& operator=(const directTable&) = delete;

  // An operation without position block (transactions, snapshots).
  std::int16_t whole(std::uint16_t operation);
  std::int16_t insert(std::int32_t id);
  std::int16_t updateByKey(std::int32_t id, int nameValue);
  // Get equal; a record with another key throws.
  std::int16_t readEqual(std::int32_t id);
  std::int16_t deleteCurrent();
  // One operation 40 with the records of [first, first + count).
  std::int16_t bulkInsert(std::int32_t first, std::uint16_t count);
  // A keyed extended read of directRowsPerRequest whole records (72 from
  // keyValue, else 36 from the cursor); checks the rows against the keys
  // from expected on and returns their number.
  int readRows(bool fromKey, std::int32_t keyValue, std::int32_t expected);

private:
  std::uint32_t buildRecord(std::int32_t id, int nameValue);

  unsigned char m_id[16] = {};
  unsigned char m_block[128] = {};
  char m_record[directRecordLength] = {};
  char m_key[255] = {};
  std::uint8_t m_reply[2 + directRowsPerRequest * (6 + directRecordLength)] = {};
  std::string m_batch;
};

// The file URI of the table "user" beside the schema file of databaseUri
// (UTF-8); throws engineError when the URI names no "dbfile=".
std::string directTableUri(const std::wstring& databaseUri);

// Deletes the records of [first, end) in one transaction.
void directDeleteRange(directTable& t, int first, int end);
// The work of benchmark function number (0 to 8) on the keys [first, end),
// whose length is a multiple of 20.
void directWork(int number, directTable& t, int first, int end);

}  // namespace qlm::bench

#endif
