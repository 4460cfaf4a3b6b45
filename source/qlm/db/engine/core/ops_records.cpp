// Operations that write records (insert, bulk insert, update, delete) and
// the session's transaction and snapshot.

#include <algorithm>
#include <vector>

#include "qlm/db/engine/core/auto_increment.h"
#include "qlm/db/engine/core/bulk_writes.h"
#include "qlm/db/engine/core/session_state.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

constexpr int noCurrencyChange = -1;
constexpr std::uint8_t endOfBlobRow = 131;

std::uint32_t little32(const char* p) { return keyspace::readLittle32(p); }

// Stores a unique key entry in the scope, unless another client is writing
// that value (84) or it is stored already, for this client (5).
std::int16_t putUniqueEntry(writeScope& scope, const std::string& key, const rocksdb::Slice& value,
                            std::string& scratch) {
  if (const std::int16_t held = scope.holdValue(key)) return held;
  rocksdb::Status st = scope.get(key, &scratch);
  if (st.ok()) return status::duplicateKey;
  if (!st.IsNotFound()) return statusOf(st);
  st = scope.putIndexed(key, value);
  return st.ok() ? status::ok : statusOf(st);
}

// Where the writes of new records go: the operation's write scope, in
// which a unique-key entry is locked and checked as it is written.
class scopeWrites {
public:
  scopeWrites(writeScope& scope, std::string& scratch) : m_scope(scope), m_scratch(scratch) {}
  std::int16_t putNew(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    const rocksdb::Status st = m_scope.putNew(key, value);
    return st.ok() ? status::ok : statusOf(st);
  }
  std::int16_t putUnique(const std::string& key, const std::string& value) {
    return putUniqueEntry(m_scope, key, value, m_scratch);
  }

private:
  writeScope& m_scope;
  std::string& m_scratch;
};

// Writes one new record with its key entries; `data` ends up at the image
// stored (auto-increment values filled in, those it brings held back in
// `counted` until the write is in).
// Entries and records that carry the new record id cannot clash; unique
// entries go through the writer's check.
template <class writes>
std::int16_t writeNew(session::state& s, writes& out, fileEntry& file, autoIncrementWrite& counted,
                      const std::uint8_t*& data, std::size_t length, std::uint32_t record,
                      const std::string& blobs) {
  const std::uint8_t* unpacked = nullptr;
  std::size_t stored = 0;
  std::int16_t result = checkRecord(file.layout, data, length, s.scratchUnpacked, unpacked, stored);
  if (result) return result;
  blobRow row;
  if (!blobs.empty() && !row.parse(blobs)) return status::dataBufferTooShort;
  // Auto-increment fields left 0 get their values; `data` then points at
  // the completed image.
  if ((result = counted.assign(data, length, unpacked, s.scratchOld, s.scratchOldUnpacked)))
    return result;
  std::string& entryKey = s.scratchKey;
  std::string& value = s.scratchValue;
  for (const auto& key : file.layout.keys) {
    if (!s.entryOf(file, key, unpacked, record, s.scratchNormal, &row)) continue;
    keyspace::indexPrefix(entryKey, file.id, key.indexId);
    entryKey += s.scratchNormal;
    if (key.duplicates()) {
      result = out.putNew(entryKey, rocksdb::Slice());
    } else {
      value.clear();
      keyspace::appendBig32(value, record);
      result = out.putUnique(entryKey, value);
    }
    if (result) return result;
  }
  if (!blobs.empty()) {
    keyspace::blobKey(entryKey, file.id, record);
    if ((result = out.putNew(entryKey, blobs))) return result;
  }
  keyspace::recordKey(entryKey, file.id, record);
  value.clear();
  keyspace::appendLittle32(value, 1);
  value.append(reinterpret_cast<const char*>(data), stored);
  clearBlobAddresses(file.layout, &value[4], stored);
  return out.putNew(entryKey, value);
}

// Makes a record just written the cursor's current record, placed in the
// key the call names (when it names one).
void placeAfterWrite(session::state& s, cursor& c, std::uint32_t record, std::uint32_t version,
                     int keyNumber, const std::uint8_t* unpacked, const std::string& blobs) {
  c.record = record;
  c.version = version;
  c.hasRecord = true;
  c.placed = true;
  c.entryValid = false;
  c.replyBlobsValid = false;
  const keyDescription* key = c.file->layout.key(keyNumber);
  blobRow row;
  row.parse(blobs);
  if (key && s.entryOf(*c.file, *key, unpacked, record, c.entry, &row)) {
    c.keyNumber = key->number;
    c.entryValid = true;
  }
}

// A written record stays locked to the end of the client's transaction;
// outside one, its single-record lock has done its work.
void afterWrite(session::state& s, cursor& c, std::uint64_t lock) {
  if (s.transaction) {
    s.holdForTransaction(lock);
  } else {
    s.writtenOutside(c, lock);
  }
}

void forgetSentBlobs(cursor& c) {
  c.sentRows.clear();
  c.openRow.clear();
  c.sentRowsOfRefusedWrite = false;
}

// The blob rows of one write: those it brings along, else those sent to the
// cursor by 92 before it. Rows sent by 92 belong to the write that takes
// effect: a refused write (a lock, a duplicate, a conflict) leaves them on
// the cursor for its retry, which comes without 92 again. Rows that came
// with the write stay with its sender, which sends them again.
class blobRowsOfWrite {
public:
  blobRowsOfWrite(cursor& c, const request& call) : m_cursor(c), m_ofCall(call.blobRowsSent) {
    if (m_ofCall) {
      m_rows = call.blobRows;
    } else {
      m_rows.swap(c.sentRows);
    }
    forgetSentBlobs(c);
  }
  ~blobRowsOfWrite() {
    if (m_used || m_ofCall || m_rows.empty()) return;
    m_cursor.sentRows.swap(m_rows);
    m_cursor.sentRowsOfRefusedWrite = true;
  }
  blobRowsOfWrite(const blobRowsOfWrite&) = delete;
  blobRowsOfWrite& operator=(const blobRowsOfWrite&) = delete;

  // 22 for a row that is not one.
  std::int16_t check() const {
    blobRow parsed;
    for (const std::string& row : m_rows)
      if (!parsed.parse(row)) return status::dataBufferTooShort;
    return status::ok;
  }
  // The first row, for a write of one record: "" when none was sent or
  // when the file keeps no blob values.
  const std::string& first(bool fileHasBlobs) const {
    return m_rows.empty() || !fileHasBlobs ? m_none : m_rows.front();
  }
  // One row per record, for a bulk insert of `count` records.
  std::vector<std::string>& atLeast(std::size_t count) {
    if (m_rows.size() < count) m_rows.resize(count);
    return m_rows;
  }
  // The write took effect: its rows are used up.
  void used() { m_used = true; }

private:
  cursor& m_cursor;
  const bool m_ofCall;
  bool m_used = false;
  std::vector<std::string> m_rows;
  const std::string m_none;
};

}  // namespace

void session::state::insert(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  blobRowsOfWrite sentRows(*c, call);
  if ((out.status = sentRows.check())) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  joinWriters(c->file);
  const auto* data = reinterpret_cast<const std::uint8_t*>(call.data.data());
  const auto* sent = data;
  const std::string& blobs = sentRows.first(file.layout.hasBlobs);
  std::uint32_t record = 0;
  if ((out.status = takeRecordIds(file, 1, record))) return;
  writeScope scope(*this, scopeKind::plainBatch);
  scopeWrites writes(scope, scratchOld);
  autoIncrementWrite counted(shared.store.db(), file);
  if ((out.status = writeNew(*this, writes, file, counted, data, call.data.size(), record, blobs)))
    return;
  // A stored record shows its own id to the next start; only deletes need
  // to leave theirs behind (one memtable entry less per insert).
  scope.count(c->file, 1, 0);
  if ((out.status = scope.commit())) return;
  counted.stored();
  sentRows.used();
  if (transaction) insertedInTransaction(file.id, record, 1);
  if (data != sent) {
    // The caller's image gets the values the engine assigned.
    out.data.assign(reinterpret_cast<const char*>(data), call.data.size());
    out.dataReturned = call.dataCapacity >= out.data.size();
    if (!out.dataReturned) out.data.clear();
  }
  if (call.keyNumber != noCurrencyChange) {
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    checkRecord(file.layout, data, call.data.size(), scratchUnpacked, unpacked, stored);
    placeAfterWrite(*this, *c, record, 1, call.keyNumber, unpacked, blobs);
    const keyDescription* key = file.layout.key(call.keyNumber);
    if (key && call.keyCapacity >= key->imageLength) {
      blobRow row;
      row.parse(blobs);
      keyImage(*key, unpacked, out.key, &row);
      out.keyReturned = true;
    }
  }
}

void session::state::bulkInsert(const request& call, reply& out) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  blobRowsOfWrite sentRows(*c, call);
  if ((out.status = sentRows.check())) return;
  // The whole buffer is checked before anything is written: one batch goes
  // in completely or not at all.
  const std::string& d = call.data;
  if (d.size() < 2) {
    out.status = status::dataBufferTooShort;
    return;
  }
  const unsigned count = static_cast<unsigned char>(d[0]) | (static_cast<unsigned char>(d[1]) << 8);
  std::vector<std::pair<std::size_t, std::size_t>> images;
  images.reserve(count);
  std::size_t at = 2;
  for (unsigned i = 0; i < count; ++i) {
    if (d.size() - at < 2) {
      out.status = status::dataBufferTooShort;
      return;
    }
    const std::size_t length =
        static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8);
    at += 2;
    if (d.size() - at < length) {
      out.status = status::dataBufferTooShort;
      return;
    }
    images.emplace_back(at, length);
    at += length;
  }
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  joinWriters(c->file);
  std::vector<std::string> noRows;
  std::vector<std::string>& rows = file.layout.hasBlobs ? sentRows.atLeast(count) : noRows;
  rows.resize(std::max<std::size_t>(rows.size(), count));
  if (count) {
    std::uint32_t first = 0;
    if ((out.status = takeRecordIds(file, count, first))) return;
    std::string lastImage;
    if (!hasAutoIncrementKeys(file.layout)) {
      if ((out.status = transaction
                            ? writeBatchInTransaction(c->file, d, images, rows, first, lastImage)
                            : writeBatchAtOnce(c->file, d, images, rows, first, lastImage)))
        return;
    } else {
      writeScope scope(*this);
      scopeWrites writes(scope, scratchOld);
      autoIncrementWrite counted(shared.store.db(), file);
      for (unsigned i = 0; i < count; ++i) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(d.data()) + images[i].first;
        if ((out.status = writeNew(*this, writes, file, counted, data, images[i].second, first + i,
                                   rows[i])))
          return;
        if (i + 1 == count) lastImage.assign(reinterpret_cast<const char*>(data), images[i].second);
      }
      scope.count(c->file, count, first + count - 1);
      if ((out.status = scope.commit())) return;
      counted.stored();
    }
    if (transaction) insertedInTransaction(file.id, first, count);
    const auto* last = reinterpret_cast<const std::uint8_t*>(lastImage.data());
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    checkRecord(file.layout, last, images.back().second, scratchUnpacked, unpacked, stored);
    placeAfterWrite(*this, *c, first + count - 1, 1, call.keyNumber, unpacked, rows[count - 1]);
  }
  sentRows.used();
  if (call.dataCapacity >= 2) {
    out.data.assign(d, 0, 2);
    out.dataReturned = true;
  }
}

std::int16_t session::state::writeBatchAtOnce(
    const std::shared_ptr<fileEntry>& file, const std::string& buffer,
    const std::vector<std::pair<std::size_t, std::size_t>>& images,
    const std::vector<std::string>& blobRows, std::uint32_t first, std::string& lastImage) {
  batchWrites writes(*this);
  autoIncrementWrite none(shared.store.db(), *file);  // the file has no such keys
  const std::size_t count = images.size();
  for (std::size_t i = 0; i < count; ++i) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data()) + images[i].first;
    if (const std::int16_t result = writeNew(*this, writes, *file, none, data, images[i].second,
                                             first + static_cast<std::uint32_t>(i), blobRows[i]))
      return result;
  }
  rocksdb::WriteBatch& batch = writes.batch();
  batch.Merge(keyspace::countKey(file->id), keyspace::counterOperand(count));
  batch.Merge(keyspace::highWaterKey(file->id),
              keyspace::counterOperand(first + static_cast<std::uint32_t>(count) - 1));
  // The unique values stay locked until the batch is in: nobody can store
  // the same value in between.
  std::vector<std::uint64_t>& held = bulkValueLocks;
  held.clear();
  std::int16_t result = writes.lockUniques(shared.values, this, held, shared.store.db());
  if (!result) {
    rocksdb::TransactionDBWriteOptimizations unlocked;
    unlocked.skip_concurrency_control = true;
    unlocked.skip_duplicate_key_check = true;
    // Counted before the records can be read (see writeScope::commit).
    file->records += static_cast<std::int64_t>(count);
    const rocksdb::Status st = shared.store.db().Write(shared.store.writeOptions(), unlocked, &batch);
    if (!st.ok()) file->records -= static_cast<std::int64_t>(count);
    result = st.ok() ? status::ok : statusOf(st);
  }
  for (std::uint64_t lock : held) shared.values.give(lock, this);
  if (result) return result;
  lastImage.assign(buffer, images.back().first, images.back().second);
  return status::ok;
}

std::int16_t session::state::writeBatchInTransaction(
    const std::shared_ptr<fileEntry>& file, const std::string& buffer,
    const std::vector<std::pair<std::size_t, std::size_t>>& images,
    const std::vector<std::string>& blobRows, std::uint32_t first, std::string& lastImage) {
  transactionBatchWrites writes(*this);
  autoIncrementWrite none(shared.store.db(), *file);  // the file has no such keys
  std::vector<std::uint64_t>& taken = bulkValueLocks;
  taken.clear();
  const std::size_t count = images.size();
  std::int16_t result = status::ok;
  for (std::size_t i = 0; i < count && !result; ++i) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data()) + images[i].first;
    result = writeNew(*this, writes, *file, none, data, images[i].second,
                      first + static_cast<std::uint32_t>(i), blobRows[i]);
  }
  if (!result) result = writes.addUniques(taken);
  if (result) {
    for (std::uint64_t lock : taken) shared.values.give(lock, this);
    return result;
  }
  pendBulk();
  writeScope scope(*this, scopeKind::keepBulkPending);
  scope.count(file, static_cast<std::int64_t>(count),
              first + static_cast<std::uint32_t>(count) - 1);
  if ((result = scope.commit())) return result;
  transactionValues.insert(transactionValues.end(), taken.begin(), taken.end());
  lastImage.assign(buffer, images.back().first, images.back().second);
  return status::ok;
}

// The record an update or delete changes: the one whose key value the
// caller sent (by key), else the cursor's current record. It is locked
// before it is read, so that nobody writes it between the read and this
// write; a record whose key value changed between the look-up and the lock
// is looked up again.
std::int16_t session::state::targetRecord(const cursor& c, const request& call, bool byKey,
                                          writeScope& scope, writeLock& held,
                                          writeTarget& target) {
  const fileEntry& file = *c.file;
  const keyDescription* key = nullptr;
  std::string normalised;
  if (byKey) {
    if (!(key = file.layout.key(call.keyNumber))) return status::badKeyNumber;
    if (const std::int16_t st = clientKey(*key, call, normalised)) return st;
  } else if (!c.hasRecord) {
    return status::badPositioning;
  }
  std::uint32_t& record = target.record;
  std::string& old = target.old;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (byKey) {
      if (const std::int16_t st = findByKey(file, *key, normalised, record)) return st;
    } else {
      record = c.record;
    }
    target.lock = lockKey(file.id, record);
    if (!held.take(target.lock)) return status::recordLocked;
    keyspace::recordKey(target.key, file.id, record);
    const rocksdb::Status st = scope.get(target.key, &old);
    if (st.IsNotFound() || (st.ok() && old.size() < 4)) {
      // Deleted since this cursor read it: its image is as stale as that of
      // a record changed since (ids are never reused).
      if (!byKey) return status::conflict;
      continue;  // deleted since the look-up
    }
    if (!st.ok()) return statusOf(st);
    // The image the client changed must be the stored one: somebody else's
    // write since this cursor read the record would be lost.
    if (!byKey && little32(old.data()) != c.version) return status::conflict;
    std::size_t stored = 0;
    if (checkRecord(file.layout, reinterpret_cast<const std::uint8_t*>(old.data()) + 4,
                    old.size() - 4, scratchOldUnpacked, target.oldUnpacked, stored))
      return status::ioError;
    if (!byKey) return status::ok;
    std::string wanted = normalised;
    if (key->duplicates()) keyspace::appendBig32(wanted, record);
    if (entryOf(file, *key, target.oldUnpacked, record, scratchNormal,
                blobsFor(file, *key, record)) &&
        scratchNormal == wanted)
      return status::ok;
  }
  return status::keyNotFound;
}

namespace {

// The blob row stored with a record, kept in `stored` and parsed into `row`.
// A record stored without blob values has no row: that is no failure.
std::int16_t storedBlobRow(writeScope& scope, const fileEntry& file, std::uint32_t record,
                           std::string& stored, blobRow& row) {
  if (!file.layout.hasBlobs) return status::ok;
  std::string blobKey;
  keyspace::blobKey(blobKey, file.id, record);
  const rocksdb::Status st = scope.get(blobKey, &stored);
  if (!st.ok() && !st.IsNotFound()) return statusOf(st);
  if (!row.parse(stored)) row.values.clear();
  return status::ok;
}

}  // namespace

void session::state::update(const request& call, reply& out, bool byKey) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  blobRowsOfWrite sentRows(*c, call);
  if ((out.status = sentRows.check())) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  joinWriters(c->file);
  const std::string& newBlobs = sentRows.first(file.layout.hasBlobs);
  blobRow newRow, oldRow;
  if (!newRow.parse(newBlobs)) {
    out.status = status::dataBufferTooShort;
    return;
  }
  writeLock held(*this);
  writeScope scope(*this, scopeKind::plainBatch);
  writeTarget target;
  if ((out.status = targetRecord(*c, call, byKey, scope, held, target))) return;
  const std::uint32_t record = target.record;
  std::string oldBlobs;
  if ((out.status = storedBlobRow(scope, file, record, oldBlobs, oldRow))) return;
  const std::uint32_t version = little32(target.old.data()) + 1;
  const auto* data = reinterpret_cast<const std::uint8_t*>(call.data.data());
  const std::uint8_t* newUnpacked = nullptr;
  std::size_t stored = 0;
  if ((out.status = checkRecord(file.layout, data, call.data.size(), scratchUnpacked,
                                newUnpacked, stored)))
    return;
  rocksdb::Status st;
  std::string oldEntry, newEntry, entryKey, value;
  for (const auto& key : file.layout.keys) {
    const bool hadEntry = entryOf(file, key, target.oldUnpacked, record, oldEntry, &oldRow);
    const bool hasEntry = entryOf(file, key, newUnpacked, record, newEntry, &newRow);
    if (hadEntry == hasEntry && (!hadEntry || oldEntry == newEntry)) continue;
    if (!key.modifiable()) {
      out.status = status::keyNotModifiable;
      return;
    }
    if (hadEntry) {
      keyspace::indexPrefix(entryKey, file.id, key.indexId);
      entryKey += oldEntry;
      if (!(st = scope.deleteIndexed(entryKey)).ok()) {
        out.status = statusOf(st);
        return;
      }
    }
    if (hasEntry) {
      keyspace::indexPrefix(entryKey, file.id, key.indexId);
      entryKey += newEntry;
      if (key.duplicates()) {
        st = scope.putIndexed(entryKey, rocksdb::Slice());
        if (!st.ok()) {
          out.status = statusOf(st);
          return;
        }
      } else {
        value.clear();
        keyspace::appendBig32(value, record);
        if ((out.status = putUniqueEntry(scope, entryKey, value, scratchOld))) return;
      }
    }
  }
  value.clear();
  keyspace::appendLittle32(value, version);
  value.append(call.data, 0, stored);
  clearBlobAddresses(file.layout, &value[4], stored);
  if (!(st = scope.putIndexed(target.key, value)).ok()) {
    out.status = statusOf(st);
    return;
  }
  if (file.layout.hasBlobs && (!newBlobs.empty() || !oldBlobs.empty())) {
    keyspace::blobKey(entryKey, file.id, record);
    st = newBlobs.empty() ? scope.deleteIndexed(entryKey) : scope.putIndexed(entryKey, newBlobs);
    if (!st.ok()) {
      out.status = statusOf(st);
      return;
    }
  }
  // A value the program stores itself is never handed out afterwards.
  autoIncrementWrite counted(shared.store.db(), file);
  if ((out.status = counted.note(newUnpacked))) return;
  if ((out.status = scope.commit())) return;
  counted.stored();
  sentRows.used();
  afterWrite(*this, *c, target.lock);
  if (call.keyNumber == noCurrencyChange && !byKey) {
    // The record stays current; the position stays at the old key value.
    c->version = version;
    return;
  }
  placeAfterWrite(*this, *c, record, version, call.keyNumber, newUnpacked, newBlobs);
}

void session::state::remove(const request& call, reply& out, bool byKey) {
  cursor* c = writableCursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  joinWriters(c->file);
  writeLock held(*this);
  writeScope scope(*this, scopeKind::plainBatch);
  writeTarget target;
  if ((out.status = targetRecord(*c, call, byKey, scope, held, target))) return;
  const std::uint32_t record = target.record;
  std::string entry, entryKey, oldBlobs;
  blobRow oldRow;
  if ((out.status = storedBlobRow(scope, file, record, oldBlobs, oldRow))) return;
  rocksdb::Status st;
  if (!oldBlobs.empty()) {
    keyspace::blobKey(entryKey, file.id, record);
    if (!(st = scope.deleteIndexed(entryKey)).ok()) {
      out.status = statusOf(st);
      return;
    }
  }
  for (const auto& key : file.layout.keys) {
    if (!entryOf(file, key, target.oldUnpacked, record, entry, &oldRow)) continue;
    keyspace::indexPrefix(entryKey, file.id, key.indexId);
    entryKey += entry;
    if (!(st = scope.deleteIndexed(entryKey)).ok()) {
      out.status = statusOf(st);
      return;
    }
  }
  if (!(st = scope.deleteIndexed(target.key)).ok()) {
    out.status = statusOf(st);
    return;
  }
  scope.count(c->file, -1, record);  // its id is never handed out again
  if ((out.status = scope.commit())) return;
  afterWrite(*this, *c, target.lock);
  // The record is gone: nobody needs a lock on it outside a transaction.
  if (!transaction) {
    for (const auto& other : cursors) releaseMultiple(other.first, target.lock);
  }
  // The position stays where the record was, so that next, previous and
  // the steps go on from there.
  if (c->record == record) c->hasRecord = false;
}

void session::state::sendBlob(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  if (!call.data.empty()) {
    // One value: u32 size, u16 field number, the bytes.
    if (call.data.size() < 6 || keyspace::readLittle32(call.data.data()) != call.data.size() - 6) {
      out.status = status::dataBufferTooShort;
      return;
    }
    const std::uint16_t field = static_cast<std::uint16_t>(
        static_cast<unsigned char>(call.data[4]) | (static_cast<unsigned char>(call.data[5]) << 8));
    if (c->sentRowsOfRefusedWrite) forgetSentBlobs(*c);
    appendBlobRecord(c->openRow, field, call.data.data() + 6,
                     static_cast<std::uint32_t>(call.data.size() - 6));
  } else if (static_cast<std::uint8_t>(call.keyNumber) == endOfBlobRow) {
    if (c->sentRowsOfRefusedWrite) forgetSentBlobs(*c);
    c->sentRows.push_back(std::move(c->openRow));
    c->openRow.clear();
  } else {
    forgetSentBlobs(*c);  // the end of the list: nothing is pending any more
  }
}

void session::state::blobsOfCurrent(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  std::vector<std::string> stored;
  if (c->replyBlobsValid) {
    stored = c->replyBlobs;
  } else {
    if (!c->hasRecord) {
      out.status = status::badPositioning;
      return;
    }
    stored.emplace_back();
    if ((out.status = readBlobs(*c->file, c->record, stored.back()))) return;
  }
  // Every row carries every blob field of the table, in field order, so
  // that all rows have the same number of values.
  const std::vector<std::uint16_t> blobFields = blobFieldsOf(c->file->layout);
  // An extended read holds back the rows that would not fit, so this bound
  // is only a guard; the row count has 16 bits.
  if (stored.size() > 0xFFFF) {
    out.status = status::dataBufferTooShort;
    return;
  }
  std::string rows;
  std::uint16_t perRow = 0;
  for (const auto& row : stored) {
    blobRow parsed;
    if (!parsed.parse(row)) {
      out.status = status::ioError;
      return;
    }
    if (blobFields.empty()) {
      perRow = parsed.count();
      rows += row;
      continue;
    }
    perRow = static_cast<std::uint16_t>(blobFields.size());
    for (std::uint16_t field : blobFields) {
      const blobValue* v = parsed.find(field);
      appendBlobRecord(rows, field, v ? reinterpret_cast<const char*>(v->data) : "",
                       v ? v->size : 0);
    }
  }
  if (rows.size() + 4 > largestReplyData) {
    out.status = status::dataBufferTooShort;
    return;
  }
  const std::uint16_t head[2] = {static_cast<std::uint16_t>(stored.size()), perRow};
  out.data.assign(reinterpret_cast<const char*>(head), sizeof head);
  out.data += rows;
  out.dataReturned = true;
}

void session::state::transactionOperation(const request& call, reply& out, int base) {
  if (base == 19) {
    if (transaction) {
      out.status = status::transactionActive;
      return;
    }
    transaction = shared.store.begin();
    transactionBias = static_cast<std::uint16_t>(call.operation - base);
    return;
  }
  if (!transaction) {
    out.status = status::noTransaction;
    return;
  }
  if (base == 21) {
    dropTransaction();
    return;
  }
  // Counted as a single write's are: never fewer than a reader can read.
  countAdditions(pendingCounts, 1);
  bulkIntoCommit();
  writePendingCounters();
  // A storage that refuses writes gets nothing handed to it.
  const rocksdb::Status s = shared.store.failed()
                                ? rocksdb::Status::IOError("storage refuses writes")
                                : transaction->Commit();
  if (!s.ok()) {
    // A commit that fails ends the transaction all the same.
    countAdditions(pendingCounts, -1);
    out.status = statusOf(s);
    dropTransaction();
    return;
  }
  countRemovals(pendingCounts, shared.store);
  forgetPendingCounters();
  dropBulk();
  delete transaction;
  transaction = nullptr;
  endTransactionLocks();
}

void session::state::snapshot(reply& out, bool begin) {
  if (begin == (snapshotHandle != nullptr)) {
    out.status = status::notAllowed;
    return;
  }
  // They saw the database of the snapshot before.
  dropIterators();
  if (begin)
    snapshotHandle = shared.store.db().GetSnapshot();
  else
    releaseSnapshot();
}

}  // namespace qlm::db::engine::core
