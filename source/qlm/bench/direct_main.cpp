// osbench_direct: the benchmark's nine workloads sent straight through the
// engine entry BTRCALLID, with the requests osbench_32 makes through the
// client library for the same work (the same record images, keys, groups
// and extended-read requests), but without the library. Comparing the two
// programs' times on one server shows what the library costs.
//
//   osbench_direct databaseUri processNumber functionNumber [noDelete]
//
// It works on the table file "user" that osbench_32 creates (run osbench_32
// once first) and prints its times in osbench_32's format.

#include <boost/bind/bind.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_command.h"
#include "qlm/bench/bench_text.h"
#include "qlm/db/engine/client/btrcallid.h"

namespace qlm {
namespace bench {

namespace {

// Operation codes of the engine entry.
enum : std::uint16_t {
  opOpen = 0,
  opClose = 1,
  opInsert = 2,
  opDelete = 4,
  opGetEqual = 5,
  opBeginTransaction = 19,
  opEndTransaction = 20,
  opAbortTransaction = 21,
  opStop = 25,
  opGetNextExtended = 36,
  opInsertExtended = 40,
  opUpdateByKey = 70,
  opKeyedExtendedForward = 72,
  opBeginSnapshot = 88,
  opEndSnapshot = 89
};

const std::uint16_t readNoLockBias = 1700;
// The table's record: "id" (4 bytes) and "name" (myVarChar, a length byte
// and its text) take 105 bytes as the library lays them out: the length it
// asks for in an extended read. Written packed, as the
// library sends a record with a variable-length field: up to the end of
// the text.
const std::uint32_t recordLength = 105;
const int rowsPerRequest = 20;

struct engineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void require(std::int16_t status, const char* what) {
  if (status != 0) throw engineError(std::string(what) + ": status " + std::to_string(status));
}

// One database object's worth of engine state: a client id and the
// position block of the open table "user".
class directTable {
public:
  explicit directTable(const std::string& tableUri) {
    m_id[12] = 'G';
    m_id[13] = 'X';
    std::string key = tableUri;
    std::uint32_t length = 0;
    require(BTRCALLID(opOpen, m_block, nullptr, &length, &key[0],
                      static_cast<std::uint16_t>(key.size() + 1), 0, m_id),
            "Open table");
  }
  ~directTable() {
    std::uint32_t length = 0;
    BTRCALLID(opClose, m_block, nullptr, &length, nullptr, 0, 0, m_id);
    BTRCALLID(opStop, nullptr, nullptr, &length, nullptr, 0, 0, m_id);
  }

  std::int16_t whole(std::uint16_t operation) {
    std::uint32_t length = 0;
    return BTRCALLID(operation, nullptr, nullptr, &length, nullptr, 0, 0, m_id);
  }
  void transactionOperation(std::uint16_t operation, const char* what) {
    require(whole(operation), what);
  }

  // The record of key id with the decimal text of nameValue.
  std::uint32_t buildRecord(std::int32_t id, int nameValue) {
    std::memcpy(m_record, &id, 4);
    const std::string name = nameValue == 0 ? std::string() : std::to_string(nameValue);
    m_record[4] = static_cast<char>(name.size());
    std::memcpy(m_record + 5, name.data(), name.size());
    return static_cast<std::uint32_t>(5 + name.size());
  }
  std::int16_t insert(std::int32_t id) {
    std::uint32_t length = buildRecord(id, id);
    return BTRCALLID(opInsert, m_block, m_record, &length, m_key, 4, 0, m_id);
  }
  std::int16_t updateByKey(std::int32_t id, int nameValue) {
    std::uint32_t length = buildRecord(id, nameValue);
    std::memcpy(m_key, &id, 4);
    return BTRCALLID(opUpdateByKey, m_block, m_record, &length, m_key, 4, 0, m_id);
  }
  std::int16_t readEqual(std::int32_t id) {
    std::memcpy(m_key, &id, 4);
    std::uint32_t length = recordLength;
    const std::int16_t status = BTRCALLID(opGetEqual, m_block, m_record, &length, m_key, 4, 0, m_id);
    if (status == 0) checkId(m_record, id);
    return status;
  }
  std::int16_t deleteCurrent() {
    std::uint32_t length = recordLength;
    return BTRCALLID(opDelete, m_block, m_record, &length, m_key, 4, 0, m_id);
  }
  // One operation 40 with the records of [first, first + count).
  std::int16_t bulkInsert(std::int32_t first, std::uint16_t count) {
    m_batch.assign(2, '\0');
    for (std::int32_t id = first; id != first + count; ++id) {
      const std::uint16_t length = static_cast<std::uint16_t>(buildRecord(id, id));
      m_batch.append(reinterpret_cast<const char*>(&length), 2);
      m_batch.append(m_record, length);
    }
    std::memcpy(&m_batch[0], &count, 2);
    std::uint32_t length = static_cast<std::uint32_t>(m_batch.size());
    return BTRCALLID(opInsertExtended, m_block, &m_batch[0], &length, m_key, 4, 0, m_id);
  }

  // A keyed extended read of rowsPerRequest whole records (72 from the key
  // value, then 36 from the cursor); checks the rows against the keys
  // expected from expected on and returns the number of rows.
  int readRows(bool fromKey, std::int32_t keyValue, std::int32_t expected) {
    std::uint8_t* r = m_reply;
    const std::uint16_t request[] = {16, 0x4745 /* "EG" */, 1, 0, rowsPerRequest, 1,
                                     static_cast<std::uint16_t>(recordLength), 0};
    std::memcpy(r, request, sizeof request);
    std::memcpy(m_key, &keyValue, 4);
    std::uint32_t length = sizeof m_reply;
    const std::int16_t status =
        BTRCALLID(fromKey ? opKeyedExtendedForward : opGetNextExtended, m_block, r, &length,
                  m_key, 4, 0, m_id);
    if (status != 0 && status != 9 && status != 60) require(status, "Extended read");
    std::uint16_t rows;
    std::memcpy(&rows, r, 2);
    const std::uint8_t* row = r + 2;
    for (std::uint16_t n = 0; n < rows; ++n) {
      std::uint16_t rowLength;
      std::memcpy(&rowLength, row, 2);
      checkId(reinterpret_cast<const char*>(row + 6), expected + n);
      row += 6 + rowLength;
    }
    return rows;
  }

private:
  static void checkId(const char* record, std::int32_t expected) {
    std::int32_t id;
    std::memcpy(&id, record, 4);
    if (id != expected)
      throw engineError("read error.Can not found value " + std::to_string(expected) + " = " +
                        std::to_string(id));
  }

  unsigned char m_id[16] = {};
  unsigned char m_block[128] = {};
  char m_record[recordLength] = {};
  char m_key[255] = {};
  std::uint8_t m_reply[2 + rowsPerRequest * (6 + recordLength)] = {};
  std::string m_batch;
};

// A transaction of bias 1700 around work, aborted when work throws.
template <class work>
void inTransaction(directTable& t, work w) {
  t.transactionOperation(opBeginTransaction + readNoLockBias, "Begin transaction");
  try {
    w();
  } catch (...) {
    t.whole(opAbortTransaction);
    throw;
  }
  t.transactionOperation(opEndTransaction, "End transaction");
}

template <class work>
void inSnapshot(directTable& t, work w) {
  t.transactionOperation(opBeginSnapshot, "Begin snapshot");
  w();
  t.transactionOperation(opEndSnapshot, "End snapshot");
}

void deleteRange(directTable& t, int first, int end) {
  inTransaction(t, [&] {
    for (int id = first; id != end; ++id) {
      const std::int16_t status = t.readEqual(id);
      if (status == 4) continue;
      require(status, "Read record");
      require(t.deleteCurrent(), "Delete record");
    }
  });
}

void insertRange(directTable& t, int from, int to) {
  for (int id = from; id != to; ++id) require(t.insert(id), "Insert record");
}

void insertWork(directTable& t, int first, int end, int mode) {
  for (int from = first; from != end; from += mode == 0 ? 1 : 20) {
    if (mode == 1)
      inTransaction(t, [&] { insertRange(t, from, from + 20); });
    else if (mode == 2)
      require(t.bulkInsert(from, 20), "Bulk insert");
    else
      insertRange(t, from, from + 1);
  }
}

void readEachWork(directTable& t, int first, int end, bool snapshot) {
  const auto reads = [&] {
    for (int id = first; id != end; ++id) require(t.readEqual(id), "Read record");
  };
  if (snapshot)
    inSnapshot(t, reads);
  else
    reads();
}

void readRangeWork(directTable& t, int first, int end, bool snapshot) {
  const auto reads = [&] {
    int next = first;
    bool fromKey = true;
    while (next < end) {
      const int rows = t.readRows(fromKey, first, next);
      if (rows == 0) throw engineError("read error: the range ends at " + std::to_string(next));
      next += rows;
      fromKey = false;
    }
  };
  if (snapshot)
    inSnapshot(t, reads);
  else
    reads();
}

void updateWork(directTable& t, int first, int end, int mode) {
  for (int from = first; from != end; from += mode == 0 ? 1 : 20) {
    const int shift = mode == 0 ? 0 : 1;
    const auto updates = [&, from] {
      for (int id = from; id != from + (mode == 0 ? 1 : 20); ++id)
        require(t.updateByKey(id, id + shift + 1), "Update record");
    };
    if (mode == 1)
      inTransaction(t, updates);
    else
      updates();
  }
}

void runFunction(int number, directTable& t, const benchCommand& c) {
  if (number <= 2 && !c.noDelete) deleteRange(t, c.first, c.end);
  boost::function<void()> work;
  switch (number) {
    case 0: work = [&] { insertWork(t, c.first, c.end, 0); }; break;
    case 1: work = [&] { insertWork(t, c.first, c.end, 1); }; break;
    case 2: work = [&] { insertWork(t, c.first, c.end, 2); }; break;
    case 3: work = [&] { readEachWork(t, c.first, c.end, false); }; break;
    case 4: work = [&] { readEachWork(t, c.first, c.end, true); }; break;
    case 5: work = [&] { readRangeWork(t, c.first, c.end, false); }; break;
    case 6: work = [&] { readRangeWork(t, c.first, c.end, true); }; break;
    case 7: work = [&] { updateWork(t, c.first, c.end, 0); }; break;
    case 8: work = [&] { updateWork(t, c.first, c.end, 1); }; break;
  }
  benchRun(work, benchLabels[number]);
}

// The table's file beside the schema file: the URI up to "dbfile=", then
// "user".
std::string tableUriOf(const std::wstring& databaseUri) {
  const std::string uri = utf8Of(databaseUri);
  const std::string::size_type at = uri.find("dbfile=");
  if (at == std::string::npos) throw engineError("databaseUri names no dbfile=");
  return uri.substr(0, at + 7) + "user";
}

}  // namespace

int directMain(const std::vector<std::wstring>& args) {
  benchCommand command;
  std::wstring error;
  switch (parseBenchCommand(args, command, error)) {
    case commandParse::usage:
      std::printf("usage: osbench_direct databaseUri processNumber functionNumber [noDelete]\n"
                  "(the work of osbench_32, straight through BTRCALLID; run osbench_32 first)\n");
      return 0;
    case commandParse::error:
      std::printf("Error ! %s\n", utf8Of(error).c_str());
      return 1;
    case commandParse::run:
      break;
  }
  try {
    directTable t(tableUriOf(command.uri));
    std::printf("Start direct Bench mark Insert Items = %d\r\n", benchItemCount);
    std::printf("----------------------------------------\r\n");
    for (int number = 0; number < benchFunctionCount; ++number)
      if (command.selects(number)) runFunction(number, t, command);
    std::printf("----------------------------------------\r\n");
  } catch (const engineError& e) {
    std::printf("Error ! %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace bench
}  // namespace qlm

int main(int argc, char** argv) {
  const int code = qlm::bench::directMain(qlm::bench::wideArguments(argc, argv));
  std::fflush(stdout);
  return code;
}
