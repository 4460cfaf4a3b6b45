/*
 * Sends the benchmark's workloads as raw requests to BTRCALLID, building and reading the record
 * bytes itself. A directTable holds the client id, the position block and the buffers; its methods
 * make one request each and mostly return the status, which the range functions pass to require to
 * become an engineError. directWork picks the range function for a number, and inTransaction and
 * inSnapshot wrap those that need it. The methods share m_record and m_key, so one request's
 * contents last only until the next one fills them.
 */
#include "qlm/bench/direct_workloads.h"

#include <cstring>

#include "qlm/bench/bench_text.h"
#include "qlm/db/engine/client/btrcallid.h"

namespace qlm::bench {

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

// Added to the begin code to form the operation: 19 + 1700 = 1719.
const std::uint16_t readNoLockBias = 1700;

void require(std::int16_t status, const char* what) {
  if (status != 0) throw engineError(std::string(what) + ": status " + std::to_string(status));
}

void checkId(const char* record, std::int32_t expected) {
  std::int32_t id;
  // Copied rather than cast, because a record inside a reply may start at an unaligned address.
  std::memcpy(&id, record, 4);
  if (id != expected)
    throw engineError("read error.Can not found value " + std::to_string(expected) + " = " +
                      std::to_string(id));
}

}  // namespace

directTable::directTable(const std::string& tableUri, std::uint16_t clientSlot) {
  m_id[12] = 'G';
  m_id[13] = 'X';
  // The slot is the part of the client id that tells two clients of one process apart;
  // osbench_compare passes 100 to stay clear of the library's slots.
  std::memcpy(&m_id[14], &clientSlot, 2);
  // The entry takes the key as a writable buffer, so the URI is copied. The length passed below
  // includes the terminator.
  std::string key = tableUri;
  std::uint32_t length = 0;
  require(BTRCALLID(opOpen, m_block, nullptr, &length, &key[0],
                    static_cast<std::uint16_t>(key.size() + 1), 0, m_id),
          "Open table");
}

// Closes the table before ending the client, as the close still uses this client id. Both statuses
// are dropped because a destructor must not throw.
directTable::~directTable() {
  std::uint32_t length = 0;
  BTRCALLID(opClose, m_block, nullptr, &length, nullptr, 0, 0, m_id);
  BTRCALLID(opStop, nullptr, nullptr, &length, nullptr, 0, 0, m_id);
}

// For operations that concern the client and not a table, such as transactions and snapshots:
// there is no position block, and m_id alone says whose they are.
std::int16_t directTable::whole(std::uint16_t operation) {
  std::uint32_t length = 0;
  return BTRCALLID(operation, nullptr, nullptr, &length, nullptr, 0, 0, m_id);
}

// The record of key id with the decimal text of nameValue, packed: up to
// the end of the text, as the library sends a record with a variable-length
// field.
std::uint32_t directTable::buildRecord(std::int32_t id, int nameValue) {
  // Layout: 4 bytes of id, 1 byte of text length, then the text. Id 12345 with the name value
  // 12345 gives a length byte of 5 and a record of 10 bytes.
  std::memcpy(m_record, &id, 4);
  // The name value 0 is stored as empty text, not as "0".
  const std::string name = nameValue == 0 ? std::string() : std::to_string(nameValue);
  m_record[4] = static_cast<char>(name.size());
  std::memcpy(m_record + 5, name.data(), name.size());
  return static_cast<std::uint32_t>(5 + name.size());
}

std::int16_t directTable::insert(std::int32_t id) {
  std::uint32_t length = buildRecord(id, id);
  return BTRCALLID(opInsert, m_block, m_record, &length, m_key, 4, 0, m_id);
}

std::int16_t directTable::updateByKey(std::int32_t id, int nameValue) {
  std::uint32_t length = buildRecord(id, nameValue);
  // The key buffer says which record to update; the same id also stands in the new record, so the
  // key keeps its value.
  std::memcpy(m_key, &id, 4);
  return BTRCALLID(opUpdateByKey, m_block, m_record, &length, m_key, 4, 0, m_id);
}

std::int16_t directTable::readEqual(std::int32_t id) {
  std::memcpy(m_key, &id, 4);
  // The length goes in as the room in m_record and is passed by address, so it is set afresh for
  // each call.
  std::uint32_t length = directRecordLength;
  const std::int16_t status = BTRCALLID(opGetEqual, m_block, m_record, &length, m_key, 4, 0, m_id);
  // A wrong record throws here, but a status is returned, which lets directDeleteRange treat a
  // missing key as normal.
  if (status == 0) checkId(m_record, id);
  return status;
}

// Names no key: it acts on the current record, so a successful readEqual has to come directly
// before it.
std::int16_t directTable::deleteCurrent() {
  std::uint32_t length = directRecordLength;
  return BTRCALLID(opDelete, m_block, m_record, &length, m_key, 4, 0, m_id);
}

std::int16_t directTable::bulkInsert(std::int32_t first, std::uint16_t count) {
  // Reserves the 2 bytes of the record count, which is written once the records are in place.
  m_batch.assign(2, '\0');
  for (std::int32_t id = first; id != first + count; ++id) {
    const std::uint16_t length = static_cast<std::uint16_t>(buildRecord(id, id));
    // Each record is preceded by its 2-byte length. Ids 1 to 20 give nine records of 6 bytes and
    // eleven of 7, so the batch is 2 + 9 * 8 + 11 * 9 = 173 bytes.
    m_batch.append(reinterpret_cast<const char*>(&length), 2);
    m_batch.append(m_record, length);
  }
  std::memcpy(&m_batch[0], &count, 2);
  std::uint32_t length = static_cast<std::uint32_t>(m_batch.size());
  return BTRCALLID(opInsertExtended, m_block, &m_batch[0], &length, m_key, 4, 0, m_id);
}

// Fetches the next block of rows, starting at keyValue when fromKey is set and otherwise after the
// previous block. The rows must hold consecutive ids from expected on; the result is how many
// came.
int directTable::readRows(bool fromKey, std::int32_t keyValue, std::int32_t expected) {
  std::uint8_t* r = m_reply;
  // The request of a filter "*": every record, one result field of the
  // whole record.
  const std::uint16_t request[] = {16, 0x4745 /* "EG" */, 1, 0, directRowsPerRequest, 1,
                                   static_cast<std::uint16_t>(directRecordLength), 0};
  // The reply lands in the same buffer as the request, so the request is written again for each
  // call. Its first value, 16, is its own size in bytes.
  std::memcpy(r, request, sizeof request);
  std::memcpy(m_key, &keyValue, 4);
  std::uint32_t length = sizeof m_reply;
  const std::int16_t status = BTRCALLID(fromKey ? opKeyedExtendedForward : opGetNextExtended,
                                        m_block, r, &length, m_key, 4, 0, m_id);
  // Statuses 9 and 60 go on to the row count too, so a short or empty block is left for the caller
  // to judge.
  if (status != 0 && status != 9 && status != 60) require(status, "Extended read");
  std::uint16_t rows;
  std::memcpy(&rows, r, 2);
  const std::uint8_t* row = r + 2;
  for (std::uint16_t n = 0; n < rows; ++n) {
    std::uint16_t rowLength;
    std::memcpy(&rowLength, row, 2);
    checkId(reinterpret_cast<const char*>(row + 6), expected + n);
    // A row is a 2-byte length, 4 bytes not used here, and the record. With a record of 7 bytes
    // the next row starts 13 bytes further on.
    row += 6 + rowLength;
  }
  return rows;
}

namespace {

// A transaction of bias 1700 around work, aborted when work throws.
template <class work>
void inTransaction(directTable& t, work w) {
  require(t.whole(opBeginTransaction + readNoLockBias), "Begin transaction");
  try {
    w();
  } catch (...) {
    // The status of the abort is ignored so that the error that caused it is the one that reaches
    // the caller.
    t.whole(opAbortTransaction);
    throw;
  }
  require(t.whole(opEndTransaction), "End transaction");
}

template <class work>
void inSnapshot(directTable& t, work w) {
  require(t.whole(opBeginSnapshot), "Begin snapshot");
  w();
  require(t.whole(opEndSnapshot), "End snapshot");
}

void insertRange(directTable& t, int from, int to) {
  for (int id = from; id != to; ++id) require(t.insert(id), "Insert record");
}

void insertWork(directTable& t, int first, int end, int mode) {
  // Mode 0 inserts single records, 1 puts 20 in a transaction and 2 sends 20 in one request. The
  // loop ends on equality, so modes 1 and 2 need a range length that is a multiple of 20.
  for (int from = first; from != end; from += mode == 0 ? 1 : 20) {
    if (mode == 1)
      inTransaction(t, [&] { insertRange(t, from, from + 20); });
    else if (mode == 2)
      require(t.bulkInsert(from, 20), "Bulk insert");
    else
      insertRange(t, from, from + 1);
  }
}

void readEachWork(directTable& t, int first, int end) {
  for (int id = first; id != end; ++id) require(t.readEqual(id), "Read record");
}

void readRangeWork(directTable& t, int first, int end) {
  int next = first;
  bool fromKey = true;
  // Tested with < because the request has no upper key: the last block may run past end.
  while (next < end) {
    const int rows = t.readRows(fromKey, first, next);
    // Without this an empty block would leave next unchanged and the loop would not finish.
    if (rows == 0) throw engineError("read error: the range ends at " + std::to_string(next));
    next += rows;
    fromKey = false;
  }
}

void updateWork(directTable& t, int first, int end, int mode) {
  const int step = mode == 0 ? 1 : 20;
  // Gives the same texts as the library's updateRecords: key 5 becomes "6" in mode 0 and "7" in
  // mode 1.
  const int shift = mode == 0 ? 0 : 1;
  for (int from = first; from != end; from += step) {
    const auto updates = [&, from] {
      for (int id = from; id != from + step; ++id)
        require(t.updateByKey(id, id + shift + 1), "Update record");
    };
    if (mode == 1)
      inTransaction(t, updates);
    else
      updates();
  }
}

}  // namespace

std::string directTableUri(const std::wstring& databaseUri) {
  const std::string uri = utf8Of(databaseUri);
  const std::string::size_type at = uri.find("dbfile=");
  if (at == std::string::npos) throw engineError("databaseUri names no dbfile=");
  // Keeps the 7 characters of "dbfile=" and replaces all that follows: "test?dbfile=test.bdf"
  // becomes "test?dbfile=user".
  return uri.substr(0, at + 7) + "user";
}

void directDeleteRange(directTable& t, int first, int end) {
  inTransaction(t, [&] {
    for (int id = first; id != end; ++id) {
      const std::int16_t status = t.readEqual(id);
      // Status 4 means that the key has no record, which is normal on a first run. Any other
      // failure throws and aborts the whole delete.
      if (status == 4) continue;
      require(status, "Read record");
      require(t.deleteCurrent(), "Delete record");
    }
  });
}

// The numbers must stay in step with benchWork and benchLabels, since osbench_compare runs both
// sides under one number and prints one label. Other numbers do nothing.
void directWork(int number, directTable& t, int first, int end) {
  switch (number) {
    case 0: insertWork(t, first, end, 0); break;
    case 1: insertWork(t, first, end, 1); break;
    case 2: insertWork(t, first, end, 2); break;
    case 3: readEachWork(t, first, end); break;
    case 4: inSnapshot(t, [&] { readEachWork(t, first, end); }); break;
    case 5: readRangeWork(t, first, end); break;
    case 6: inSnapshot(t, [&] { readRangeWork(t, first, end); }); break;
    case 7: updateWork(t, first, end, 0); break;
    case 8: updateWork(t, first, end, 1); break;
  }
}

}  // namespace qlm::bench
