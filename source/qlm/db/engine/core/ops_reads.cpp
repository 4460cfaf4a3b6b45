// Operations that read records: keyed reads, steps in physical order,
// positions and percentages, and the helpers that place a cursor.

#include <algorithm>

#include "qlm/db/engine/core/session_state.h"

namespace qlm::db::engine::core {

namespace {

// Key number that asks for record-number order instead of an index; such a position carries no key
// entry.
constexpr int physicalOrder = -1;
constexpr std::uint32_t fullPercent = 10000;
// Five prefix bytes, then the record number as four big-endian bytes, so byte order in the store
// is numeric order.
constexpr std::size_t recordKeyLength = 9;
// Cut off the front of an index key, this leaves the form cursor::entry holds: the normalised
// value, plus the record number when the key allows duplicates.
constexpr std::size_t indexPrefixLength = 7;

// An index entry keeps its record number in one of two places: at the end of the entry key when
// duplicates are allowed, which keeps equal values apart, or in the four-byte value of a unique
// key. A unique entry whose value has another size yields 0, which is no record address.
std::uint32_t entryRecord(const keyDescription& key, const rocksdb::Iterator& it) {
  if (key.duplicates()) return keyspace::readBig32(it.key().data() + it.key().size() - 4);
  return it.value().size() == 4 ? keyspace::readBig32(it.value().data()) : 0;
}

std::string indexPrefixOf(const fileEntry& file, const keyDescription& key) {
  std::string prefix;
  keyspace::indexPrefix(prefix, file.id, key.indexId);
  return prefix;
}

std::string recordPrefixOf(const fileEntry& file) {
  std::string prefix;
  keyspace::recordPrefix(prefix, file.id);
  return prefix;
}

// The key a positioning call names, or none for physical order: false, with
// the call's status set, when the file has no such key.
bool orderOfCall(const fileEntry& file, const request& call, reply& out,
                 const keyDescription*& key) {
  key = call.keyNumber == physicalOrder ? nullptr : file.layout.key(call.keyNumber);
  if (call.keyNumber == physicalOrder || key) return true;
  out.status = status::badKeyNumber;
  return false;
}

// The four-byte argument (a record address or a percentage) of a call; a
// shorter buffer is the call's status.
bool readFour(const request& call, reply& out, std::uint32_t& value) {
  if (call.data.size() < 4) {
    out.status = status::dataBufferTooShort;
    return false;
  }
  value = keyspace::readLittle32(call.data.data());
  return true;
}

void returnFour(const request& call, reply& out, std::uint32_t value) {
  if (call.dataCapacity < 4) {
    out.status = status::dataBufferTooShort;
    return;
  }
  out.data.clear();
  keyspace::appendLittle32(out.data, value);
  out.dataReturned = true;
}

// Position as hundredths of a percent, where the first entry is 0 and the last 10000: with 5
// entries, 2 before gives 2 * 10000 / 4 = 5000. A total of 1 is answered early, since it would
// divide by zero. The cap matters when the position lies behind the last entry counted: 5 before
// out of 5 would give 12500.
std::uint32_t percentOf(std::uint64_t before, std::uint64_t total) {
  if (total <= 1) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(before * fullPercent / (total - 1),
                                                             fullPercent));
}

}  // namespace

// Fetches the stored value of a record: four version bytes, then the record image. A caller that
// passes its cursor as stepper reads through that cursor's snapshot position when the session
// steps in a snapshot; the others do a plain get.
std::int16_t session::state::readRecord(const fileEntry& file, std::uint32_t record,
                                        std::string& value, cursor* stepper) {
  std::string key;
  keyspace::recordKey(key, file.id, record);
  const rocksdb::Status s =
      stepper && stepsInSnapshot()
          ? getInSnapshot(stepper->snapshotRecords, recordPrefixOf(file), key, value)
          : get(readOptions(), key, &value);
  // Callers subtract 4 from the size without looking, so a value too short for its version must
  // not come back as ok.
  if (s.IsNotFound() || (s.ok() && value.size() < 4)) return status::badRecordAddress;
  return s.ok() ? status::ok : statusOf(s);
}

// A record without a blob row is no error: the row comes back empty with status 0.
std::int16_t session::state::readBlobs(const fileEntry& file, std::uint32_t record,
                                       std::string& row) {
  std::string key;
  keyspace::blobKey(key, file.id, record);
  const rocksdb::Status s = get(readOptions(), key, &row);
  if (s.IsNotFound()) {
    row.clear();
    return status::ok;
  }
  return s.ok() ? status::ok : statusOf(s);
}

// Null when the key can be built from the record alone, which spares the extra read. Otherwise the
// result points at a scratch row of the session, which the next call overwrites, so use it at once
// and don't keep it.
const blobRow* session::state::blobsFor(const fileEntry& file, const keyDescription& key,
                                        std::uint32_t record) {
  if (!file.layout.hasBlobs || !keyReadsBlobs(key)) return nullptr;
  // A row that can't be read or parsed counts as one without values; the caller gets no status for
  // it.
  if (readBlobs(file, record, scratchBlobs) || !scratchBlobRow.parse(scratchBlobs))
    scratchBlobRow.values.clear();
  return &scratchBlobRow;
}

// Builds the index entry a record should have, without the index prefix: key image, null test,
// normalised form, then the record number if duplicates are allowed. False means the record has no
// entry in this index, and entry is then left untouched. Createindex, placeInKey and land share
// it, so what is compared here has the form that is stored.
bool session::state::entryOf(const fileEntry&, const keyDescription& key,
                             const std::uint8_t* unpacked, std::uint32_t record,
                             std::string& entry, const blobRow* blobs) {
  keyImage(key, unpacked, scratchImage, blobs);
  const auto* image = reinterpret_cast<const std::uint8_t*>(scratchImage.data());
  if (keyIsNull(key, image)) return false;
  normaliseKey(key, image, entry);
  if (key.duplicates()) keyspace::appendBig32(entry, record);
  return true;
}

std::int16_t session::state::clientKey(const keyDescription& key, const request& call,
                                       std::string& out) {
  // normaliseKey gets a bare pointer and no length, so this check is what keeps it inside the
  // client's buffer.
  if (call.key.size() < key.imageLength) return status::keyBufferTooShort;
  normaliseKey(key, reinterpret_cast<const std::uint8_t*>(call.key.data()), out);
  return status::ok;
}

// Finds the record for an exact key value. Among duplicates it is the one with the lowest record
// number, because the number follows the value in big-endian form: for records 9 and 3 under one
// value the answer is 3.
std::int16_t session::state::findByKey(const fileEntry& file, const keyDescription& key,
                                       const std::string& normalised, std::uint32_t& record,
                                       cursor* stepper) {
  if (!key.duplicates()) {
    // A unique value is one point read, no iterator (but in a snapshot
    // the cursor's, which steps to the next value).
    std::string& value = scratchValue;
    const std::string prefix = indexPrefixOf(file, key);
    const rocksdb::Status st =
        stepper && stepsInSnapshot()
            ? getInSnapshot(stepper->snapshotIndex, prefix, prefix + normalised, value)
            : get(readOptions(), prefix + normalised, &value);
    if (st.IsNotFound() || (st.ok() && value.size() != 4)) return status::keyNotFound;
    if (!st.ok()) return statusOf(st);
    record = keyspace::readBig32(value.data());
    return status::ok;
  }
  prefixScan s(*this, indexPrefixOf(file, key));
  s.it->Seek(s.prefix + normalised);
  if (!s.valid() || !s.it->key().starts_with(s.prefix + normalised)) {
    // An iterator that failed looks just like one that ran out, so its status decides between a
    // missing key and an I/O error.
    return s.it->status().ok() ? status::keyNotFound : status::ioError;
  }
  record = entryRecord(key, *s.it);
  return status::ok;
}

// Gives a cursor a position in a key it did not arrive by, for instance after a physical step:
// reads its current record again and computes the entry from it. Fails if the cursor was never
// placed, the record is gone or unreadable, or its value in this key is null; the old entry then
// stays as it was.
bool session::state::placeInKey(cursor& c, const keyDescription& key) {
  if (!c.placed) return false;
  std::string value;
  if (readRecord(*c.file, c.record, value)) return false;
  const std::uint8_t* unpacked = nullptr;
  std::size_t stored = 0;
  if (checkRecord(c.file->layout, reinterpret_cast<const std::uint8_t*>(value.data()) + 4,
                  value.size() - 4, scratchUnpacked, unpacked, stored))
    return false;
  if (!entryOf(*c.file, key, unpacked, c.record, c.entry, blobsFor(*c.file, key, c.record)))
    return false;
  c.keyNumber = key.number;
  c.entryValid = true;
  return true;
}

// Common end of the reads: locks the record, reads it, checks it against its entry, then moves the
// cursor and fills the reply. Until the check has passed the cursor is unchanged, so a failed read
// leaves it where it was. The caller holds the schema lock. With a null moved, no retry is asked
// for and the record is taken as found.
void session::state::land(cursor& c, const keyDescription* key, const std::string* entry,
                          std::uint32_t record, const request& call, reply& out, bool* moved) {
  const std::uint64_t lock = lockKey(c.file->id, record);
  const readLock mode = lockModeOf(call);
  // Noted before locking: afterwards a lock this read took could not be told from one the client
  // already held, and giving back the latter would drop a lock the client still counts on.
  const bool hadSingle = c.singleLock == lock;
  const bool hadMultiple = transaction ? transactionHolds.count(lock) != 0
                                       : multipleHolds.count({call.cursorId, lock}) != 0;
  // Locked before it is read: a write that lands after the read would
  // otherwise leave the lock on an image that is no longer stored.
  if (!snapshotHandle && (out.status = lockForRead(c, call.cursorId, lock, mode))) return;
  // No record, no lock: gives back what this read took.
  auto giveBack = [&] {
    // lockForRead took this hold but c.singleLock does not name it yet, so it has to be released
    // directly.
    if (mode == readLock::single && !hadSingle) {
      release(lock);
    } else if (mode == readLock::multiple && !hadMultiple) {
      if (transaction) {
        if (transactionHolds.erase(lock)) release(lock);
      } else {
        releaseMultiple(call.cursorId, lock);
      }
    }
  };
  std::string& value = scratchValue;
  // The cursor goes along as stepper so that a snapshot read can use its own position.
  if ((out.status = readRecord(*c.file, record, value, &c))) {
    giveBack();
    // The entry was read a moment before the record: a delete that landed
    // in between leaves an entry that names nothing. The read starts again
    // from the entries as they are now, as for a moved record.
    if (out.status == status::badRecordAddress && moved && key && entry) {
      out.status = status::ok;
      *moved = true;
    }
    return;
  }
  // Computes the entry again from the record just read. If the entry was found under value 10 and
  // the record now says 12, or null, they differ and the read has to start over. A snapshot needs
  // no such check, as entry and record are read as of the same moment.
  if (moved && key && entry && !snapshotHandle) {
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    if (!checkRecord(c.file->layout, reinterpret_cast<const std::uint8_t*>(value.data()) + 4,
                     value.size() - 4, scratchUnpacked, unpacked, stored) &&
        (!entryOf(*c.file, *key, unpacked, record, scratchNormal, blobsFor(*c.file, *key, record)) ||
         scratchNormal != *entry)) {
      *moved = true;
      giveBack();
      return;
    }
  }
  // A single-record lock follows the cursor from record to record.
  if (c.singleLock && c.singleLock != lock) {
    // Released only now that the new record has been read, so a failed read keeps the old lock. A
    // read without a lock also ends up here and drops the lock of the record it leaves.
    release(c.singleLock);
    c.singleLock = 0;
  }
  if (mode == readLock::single) c.singleLock = lock;
  c.record = record;
  c.placed = true;
  c.hasRecord = true;
  c.replyBlobsValid = false;
  c.version = keyspace::readLittle32(value.data());
  if (key && entry) {
    c.keyNumber = key->number;
    c.entry = *entry;
    c.entryValid = true;
  } else {
    // The old entry belongs to another record. A later next or previous by key computes a new one
    // through placeInKey.
    c.entryValid = false;
  }
  const std::size_t length = value.size() - 4;
  // The cursor has already moved at this point: a client whose buffer was too short stands on the
  // record, and a following next goes on from it.
  if (call.dataCapacity < length) {
    out.status = status::dataBufferTooShort;
    return;
  }
  // The four version bytes stay behind; the client gets the record image alone.
  out.data.assign(value, 4, length);
  out.dataReturned = true;
  // The client receives the key as an image taken from the record, not the normalised form used
  // for sorting. getDirect and byPercentage don't check the key buffer first, so there a short one
  // just means no key is returned.
  if (key && call.keyCapacity >= key->imageLength) {
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    if (!checkRecord(c.file->layout, reinterpret_cast<const std::uint8_t*>(value.data()) + 4,
                     length, scratchUnpacked, unpacked, stored)) {
      keyImage(*key, unpacked, out.key, blobsFor(*c.file, *key, record));
      out.keyReturned = true;
    }
  }
}

// Serves the reads by key in two stages: settle the target, either the client's value or the
// cursor's entry, then seek an entry and land on its record. The schema lock is held shared
// throughout, because key points into the file's layout, which an index change alters.
void session::state::keyedRead(const request& call, reply& out, seekKind kind) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  const keyDescription* key = file.layout.key(call.keyNumber);
  if (!key) {
    out.status = status::badKeyNumber;
    return;
  }
  // Every keyed read hands back the key it lands on; a buffer too short
  // for it would be left stale beside a status of 0.
  if (call.keyCapacity < key->imageLength) {
    out.status = status::keyBufferTooShort;
    return;
  }
  std::string target;
  switch (kind) {
    case seekKind::first:
    case seekKind::last:
      break;
    case seekKind::next:
    case seekKind::previous:
      // The remembered entry serves only if it belongs to this key; otherwise the position is
      // worked out from the current record.
      if (!(c->entryValid && c->keyNumber == key->number) && !placeInKey(*c, *key)) {
        out.status = status::badPositioning;
        return;
      }
      target = c->entry;
      break;
    default:
      if ((out.status = clientKey(*key, call, target))) return;
      break;
  }
  // Finds the entry and its record; 0, or the read's status.
  auto seek = [&](std::string& entry, std::uint32_t& record) -> std::int16_t {
    if (kind == seekKind::equal && !key->duplicates()) {
      // An entry of a unique key is just its normalised value, so the target is already the entry.
      entry = target;
      return findByKey(file, *key, target, record, c);
    }
    prefixScan s(*this, indexPrefixOf(file, *key));
    const std::string at = s.prefix + target;
    auto& it = *s.it;
    switch (kind) {
      case seekKind::first: s.seekToFirst(); break;
      case seekKind::last: s.seekToLast(); break;
      case seekKind::equal:
      // With duplicates the bare value sorts before its entries, which are four bytes longer, so
      // this reaches the lowest record number.
      case seekKind::greaterOrEqual: it.Seek(at); break;
      case seekKind::greater:
        // Steps over the entries that share the value, however many duplicates there are.
        for (it.Seek(at); s.valid() && it.key().starts_with(at);) it.Next();
        break;
      case seekKind::less:
        // Duplicates of the value sort behind the bare value and are passed by the seek itself;
        // the loop is there for a unique entry, which equals it.
        for (it.SeekForPrev(at); s.valid() && it.key().starts_with(at);) it.Prev();
        break;
      case seekKind::lessOrEqual:
        // Beyond every duplicate of the value (their record ids are 4 bytes).
        it.SeekForPrev(at + std::string(5, '\xFF'));
        break;
      case seekKind::next:
        // Steps on only if the cursor's entry still exists. With entries A, B, C and the cursor on
        // B, the seek finds B and moves to C; had B been deleted, it would stand on C already and
        // another step would skip it.
        it.Seek(at);
        if (s.valid() && it.key() == rocksdb::Slice(at)) it.Next();
        break;
      case seekKind::previous:
        it.SeekForPrev(at);
        if (s.valid() && it.key() == rocksdb::Slice(at)) it.Prev();
        break;
    }
    // Being inside the index is not enough for an equal read: the seek stops at the next larger
    // value when the wanted one is missing.
    const bool found = s.valid() && (kind != seekKind::equal || it.key().starts_with(at));
    if (!found) {
      if (!it.status().ok()) return status::ioError;
      return kind == seekKind::equal ? status::keyNotFound : status::endOfFile;
    }
    entry.assign(it.key().data() + indexPrefixLength, it.key().size() - indexPrefixLength);
    record = entryRecord(*key, it);
    return status::ok;
  };
  // The record is read after its entry: when a write moved it to another
  // key value in between, the read starts again from the entries as they
  // are now.
  std::string entry;
  // Attempts 0 to 31 may ask for another round. Attempt 32 passes null, so moved stays false and
  // the loop ends with whatever land reports, even if writers keep moving the record.
  for (int attempt = 0;; ++attempt) {
    std::uint32_t record = 0;
    if ((out.status = seek(entry, record))) return;
    bool moved = false;
    land(*c, key, &entry, record, call, out, attempt < 32 ? &moved : nullptr);
    if (!moved) return;
  }
}

// Moves in record-number order: base 33 is first, 34 last, 24 next and 35 previous. The cursor
// ends up without a key position.
void session::state::step(const request& call, reply& out, int base) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  prefixScan s(*this, recordPrefixOf(file));
  std::string at = s.prefix;
  switch (base) {
    case 33: s.seekToFirst(); break;
    case 34: s.seekToLast(); break;
    case 24:
    case 35:
      // Asks for placed, not hasRecord: the number alone is enough to step from, even when the
      // record under it is gone.
      if (!c->placed) {
        out.status = status::badPositioning;
        return;
      }
      // Guards the arithmetic below. 0xFFFFFFFF + 1 would wrap to 0 and start again from the
      // front, and 0 - 1 would wrap to the far end.
      if ((base == 24 && c->record == 0xFFFFFFFFu) || (base == 35 && c->record <= 1)) {
        out.status = status::endOfFile;
        return;
      }
      // The neighbouring number need not exist: from record 4, with 5 and 6 deleted, the seek for
      // 5 stops at 7. Going back, SeekForPrev closes gaps the same way.
      keyspace::appendBig32(at, base == 24 ? c->record + 1 : c->record - 1);
      if (base == 24) s.it->Seek(at);
      else s.it->SeekForPrev(at);
      break;
  }
  if (!s.valid() || s.it->key().size() != recordKeyLength) {
    out.status = s.it->status().ok() ? status::endOfFile : status::ioError;
    return;
  }
  const std::uint32_t record = keyspace::readBig32(s.it->key().data() + 5);
  land(*c, nullptr, nullptr, record, call, out);
}

void session::state::getPosition(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  // Stricter than step: the number is handed out only while the cursor has a record, not merely a
  // place to step from.
  if (!c->hasRecord) {
    out.status = status::badPositioning;
    return;
  }
  returnFour(call, out, c->record);
}

void session::state::getDirect(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  std::uint32_t record = 0;
  if (!readFour(call, out, record)) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  const keyDescription* key = nullptr;
  if (!orderOfCall(file, call, out, key)) return;
  std::string value;
  // A first read without a lock, needed to compute the key entry; land then locks the record and
  // reads it again for the reply.
  if (record == 0 || (out.status = readRecord(file, record, value))) {
    out.status = status::badRecordAddress;
    return;
  }
  std::string entry;
  bool inKey = false;
  // A record whose value in this key is null has no entry. It is still returned, but the cursor
  // gets no position in the key and the reply no key.
  if (key) {
    const std::uint8_t* unpacked = nullptr;
    std::size_t stored = 0;
    inKey = !checkRecord(file.layout, reinterpret_cast<const std::uint8_t*>(value.data()) + 4,
                         value.size() - 4, scratchUnpacked, unpacked, stored) &&
            entryOf(file, *key, unpacked, record, entry, blobsFor(file, *key, record));
  }
  land(*c, inKey ? key : nullptr, inKey ? &entry : nullptr, record, call, out);
}

void session::state::byPercentage(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  std::uint32_t percent = 0;
  if (!readFour(call, out, percent)) return;
  percent = std::min(percent, fullPercent);
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  const keyDescription* key = nullptr;
  if (!orderOfCall(file, call, out, key)) return;
  prefixScan s(*this, key ? indexPrefixOf(file, *key) : recordPrefixOf(file));
  std::uint64_t total = 0;
  // Entries are counted one by one, so the call takes time in proportion to the size of the file
  // or index.
  for (s.seekToFirst(); s.valid(); s.it->Next()) ++total;
  if (total == 0) {
    out.status = s.it->status().ok() ? status::endOfFile : status::ioError;
    return;
  }
  // Zero-based index of the entry, rounded down. With 5 entries, 5000 gives 5000 * 4 / 10000 = 2,
  // 10000 gives 4, the last, and 2499 gives 0.
  const std::uint64_t wanted = percent * (total - 1) / fullPercent;
  // Walk from the nearer end.
  if (wanted < total / 2) {
    s.seekToFirst();
    for (std::uint64_t i = 0; i < wanted && s.valid(); ++i) s.it->Next();
  } else {
    // The last entry has index total - 1, so it takes total - 1 - wanted steps back.
    s.seekToLast();
    for (std::uint64_t i = total - 1; i > wanted && s.valid(); --i) s.it->Prev();
  }
  if (!s.valid()) {
    out.status = s.it->status().ok() ? status::endOfFile : status::ioError;
    return;
  }
  if (key) {
    const std::string entry = s.it->key().ToString().substr(indexPrefixLength);
    land(*c, key, &entry, entryRecord(*key, *s.it), call, out);
  } else {
    land(*c, nullptr, nullptr, keyspace::readBig32(s.it->key().data() + 5), call, out);
  }
}

// The reverse of byPercentage. In physical order the position is a record address from the data
// buffer; in a key it is the cursor's own entry, worked out from its record if need be.
void session::state::findPercentage(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  std::string at;
  std::string prefix;
  if (call.keyNumber == physicalOrder) {
    std::uint32_t record = 0;
    if (!readFour(call, out, record)) return;
    std::string value;
    if (record == 0 || readRecord(file, record, value)) {
      out.status = status::badRecordAddress;
      return;
    }
    prefix = recordPrefixOf(file);
    at = prefix;
    keyspace::appendBig32(at, record);
  } else {
    const keyDescription* key = file.layout.key(call.keyNumber);
    if (!key) {
      out.status = status::badKeyNumber;
      return;
    }
    if (!(c->entryValid && c->keyNumber == key->number) && !placeInKey(*c, *key)) {
      out.status = status::badPositioning;
      return;
    }
    prefix = indexPrefixOf(file, *key);
    at = prefix + c->entry;
  }
  prefixScan s(*this, prefix);
  std::uint64_t before = 0, total = 0;
  for (s.seekToFirst(); s.valid(); s.it->Next()) {
    // Counts what sorts below the position instead of looking for the position itself, so the
    // answer holds even if that entry has meanwhile gone.
    if (s.it->key().compare(at) < 0) ++before;
    ++total;
  }
  // An I/O error ends the loop just as the last entry does; without this check a partial count
  // would pass for a percentage.
  if (!s.it->status().ok()) {
    out.status = status::ioError;
    return;
  }
  returnFour(call, out, percentOf(before, total));
}

}  // namespace qlm::db::engine::core
