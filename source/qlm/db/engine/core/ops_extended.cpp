// Extended reads: many records judged and returned by one call.
//
// 72 and 73 start at the key value (forward: the first entry at or after
// it; backward: the last at or before it) and examine that record; 36 and 37
// go on in the key from the cursor, 38 and 39 in physical order, "UC"
// examining the cursor's record first and "EG" starting after it; 95 reads
// one row per key image of its terms. The read ends with 0 when the row
// limit is reached, 9 at the end of the file, 60 when the reject count is
// used up (0: no limit) and, for 95, 64 when its keys are used up. The
// cursor stays on the last record examined. Extended reads neither take nor
// honour record locks, and never write past the caller's data length.
//
// A walk along a key reads each record a moment after its index entry:
// a record another client moved to another key value (or deleted) in
// between is no row of that entry, so rows stay in key order and hold the
// value they were found under. A snapshot reads both at one moment.
//
// A reply grows with the rows it holds, up to the caller's data length and
// largestReplyData, and its blob values (operation 93) up to
// largestReplyData as well: the read stops before the row that would pass
// either, or would be row 65536, and answers 0 like a read that reached its
// row limit. A row that fits in no reply at all gives 22 and changes
// nothing; fields that add up to more than a row's 16-bit length are a bad
// request (62).

#include <algorithm>

#include "qlm/db/engine/core/extended_read.h"
#include "qlm/db/engine/core/session_state.h"

namespace qlm::db::engine::core {

namespace {

constexpr std::int16_t rejectsUsedUp = status::rejectsUsedUp;
constexpr std::int16_t keysUsedUp = status::keysUsedUp;
constexpr std::size_t indexPrefixLength = 7;
constexpr std::size_t recordKeyLength = 9;
constexpr std::int16_t badRequest = status::badRequest;
constexpr std::size_t rowHeadLength = 6;
constexpr std::size_t largestRowImage = 0xFFFF;  // a row's length word
constexpr unsigned largestRowCount = 0xFFFF;     // the reply's row count
constexpr std::size_t replyGrowthStart = 64 * 1024;

}  // namespace

void recordBatch::clear() {
  m_count = 0;
  m_keys.clear();
  m_entries.clear();
}

void recordBatch::add(std::uint32_t file, std::uint32_t record, const rocksdb::Slice& entry) {
  if (m_count == m_records.size()) {
    m_records.resize(m_count + 1);
    m_entryEnds.resize(m_count + 1);
  }
  m_records[m_count] = record;
  m_entries.append(entry.data(), entry.size());
  m_entryEnds[m_count] = m_entries.size();
  const std::size_t at = m_keys.size();
  m_keys.resize(at + recordKeySize);
  char* key = &m_keys[at];
  key[0] = keyspace::recordTag;
  for (int i = 0; i < 4; ++i) {
    key[1 + i] = static_cast<char>(file >> (24 - 8 * i));
    key[5 + i] = static_cast<char>(record >> (24 - 8 * i));
  }
  ++m_count;
}

// At most this many records apart, the next record is stepped to; farther
// on, sought.
constexpr std::uint32_t closeGap = 8;

bool recordBatch::ascendsClosely() const {
  if (m_count < 2) return false;
  for (std::size_t i = 1; i < m_count; ++i)
    if (m_records[i] <= m_records[i - 1] || m_records[i] - m_records[i - 1] > closeGap)
      return false;
  return true;
}

bool recordBatch::fetch(session::state& s, std::uint32_t file) {
  m_walked = ascendsClosely();
  return m_walked ? walkTo(s, file) : getAll(s);
}

bool recordBatch::getAll(session::state& s) {
  m_slices.resize(m_count);
  m_statuses.resize(m_count);
  if (m_values.size() < m_count) m_values = std::vector<rocksdb::PinnableSlice>(m_count);
  for (std::size_t i = 0; i < m_count; ++i) {
    m_slices[i] = rocksdb::Slice(m_keys.data() + i * recordKeySize, recordKeySize);
    m_values[i].Reset();
  }
  if (m_count == 0) return true;
  rocksdb::DB& db = s.shared.store.db();
  const rocksdb::ReadOptions ro = s.readOptions();
  if (s.transaction) {
    s.settleBulk();
    s.transaction->MultiGet(ro, db.DefaultColumnFamily(), m_count, m_slices.data(),
                            m_values.data(), m_statuses.data());
  } else {
    db.MultiGet(ro, db.DefaultColumnFamily(), m_count, m_slices.data(), m_values.data(),
                m_statuses.data());
  }
  bool read = true;
  for (std::size_t i = 0; i < m_count; ++i) {
    if (m_statuses[i].ok()) continue;
    m_values[i].Reset();
    if (!m_statuses[i].IsNotFound()) read = false;
  }
  return read;
}

bool recordBatch::walkTo(session::state& s, std::uint32_t file) {
  if (!m_walker) {
    keyspace::recordPrefix(m_prefix, file);
    m_walker = std::make_unique<prefixScan>(s, m_prefix);
  }
  rocksdb::Iterator& it = *m_walker->it;
  m_walkedValues.clear();
  m_walkedBegins.resize(m_count);
  m_walkedEnds.resize(m_count);
  for (std::size_t i = 0; i < m_count; ++i) {
    const rocksdb::Slice target(m_keys.data() + i * recordKeySize, recordKeySize);
    // Stepped to when it lies a few records ahead; sought otherwise.
    const bool near = it.Valid() && it.key().size() == recordKeySize && it.key().compare(target) <= 0 &&
                m_records[i] - keyspace::readBig32(it.key().data() + 5) <= closeGap;
    if (!near) it.Seek(target);
    while (it.Valid() && it.key().compare(target) < 0) it.Next();
    m_walkedBegins[i] = m_walkedValues.size();
    if (it.Valid() && it.key() == target) m_walkedValues.append(it.value().data(), it.value().size());
    m_walkedEnds[i] = m_walkedValues.size();
    // A step that failed reads as the end of the records: not a record gone.
    if (!it.status().ok()) return false;
  }
  return true;
}

void recordBatch::release() { m_walker.reset(); }

rocksdb::Slice recordBatch::value(std::size_t i) const {
  if (!m_walked) return m_values[i];
  return rocksdb::Slice(m_walkedValues.data() + m_walkedBegins[i],
                        m_walkedEnds[i] - m_walkedBegins[i]);
}

rocksdb::Slice recordBatch::entry(std::size_t i) const {
  const std::size_t begin = i ? m_entryEnds[i - 1] : 0;
  return rocksdb::Slice(m_entries.data() + begin, m_entryEnds[i] - begin);
}

void session::state::extendedRead(const request& call, reply& out, int base) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock schema(file.schema);
  const fileLayout& layout = file.layout;
  extendedRequest req;
  if ((out.status = parseExtendedRequest(call.data, req))) return;
  const bool multiSeek = base == 95;
  const bool physical = base == 38 || base == 39;
  const bool backward = base == 37 || base == 39 || base == 73;
  const keyDescription* key = physical ? nullptr : layout.key(call.keyNumber);
  if (!physical && !key) {
    out.status = status::badKeyNumber;
    return;
  }
  if (multiSeek) {
    // The terms of a multi-seek are key images, not conditions on fields,
    // but its result fields are copied out of records like any other's.
    extendedRequest fieldsOnly = req;
    fieldsOnly.terms.clear();
    if ((out.status = checkAgainstLayout(fieldsOnly, layout))) return;
  } else if ((out.status = checkAgainstLayout(req, layout))) {
    return;
  }
  if (!wantsWholeRecord(req, layout) && rowSize(req, layout, 0) - rowHeadLength > largestRowImage) {
    out.status = badRequest;
    return;
  }

  std::string reply(2, '\0');
  const std::size_t capacity = std::min<std::size_t>(call.dataCapacity, largestReplyData);
  // Room for the rows asked for, so that a small reply grows without
  // copies; a large one grows with the rows it really holds.
  const std::size_t expectedRows = req.maxRows ? req.maxRows : 64;
  reply.reserve(std::min({capacity, replyGrowthStart,
                          2 + expectedRows * rowSize(req, layout, layout.unpackedLength)}));
  const std::vector<std::uint16_t> blobFields = blobFieldsOf(layout);
  std::size_t blobBytes = 4;  // the answer of 93: its row count and values per row
  unsigned rows = 0, rejects = 0;
  bool noRoomForOne = false;
  std::int16_t result = status::ok;
  // A record or blob value the storage failed to read ends the read with
  // its status: a row left out would look like a record that is not there.
  std::int16_t readFailure = status::ok;
  std::string value, entry, padded;
  bool examined = false;
  std::uint32_t lastRecord = 0, lastVersion = 0;
  std::string lastEntry;
  std::vector<std::string> blobRows;

  // The unpacked form of a stored record, at least the fixed span long
  // (a shorter record reads as zeros behind its end); null when it is not a
  // record of this layout, which then matches nothing.
  auto unpackForRead = [&](const rocksdb::Slice& stored) -> const std::uint8_t* {
    if (stored.size() < 4) return nullptr;
    const std::uint8_t* unpacked = nullptr;
    std::size_t length = 0;
    if (checkRecord(layout, reinterpret_cast<const std::uint8_t*>(stored.data()) + 4,
                    stored.size() - 4, scratchUnpacked, unpacked, length))
      return nullptr;
    if (!layout.packedFormat && stored.size() - 4 < layout.unpackedLength) {
      padded.assign(reinterpret_cast<const char*>(unpacked), stored.size() - 4);
      padded.resize(layout.unpackedLength, '\0');
      unpacked = reinterpret_cast<const std::uint8_t*>(padded.data());
    }
    return unpacked;
  };

  // Whether a record read after the index entry `at` (without prefix)
  // still has that entry.
  auto stillUnder = [&](std::uint32_t record, const std::uint8_t* unpacked,
                        const blobRow* blobs, const rocksdb::Slice& at) {
    return snapshotHandle || (entryOf(file, *key, unpacked, record, scratchNormal, blobs) &&
                              rocksdb::Slice(scratchNormal) == at);
  };

  // Judges one record (found under the index entry `at`, when given);
  // false when the read must end with `result`.
  auto examine = [&](std::uint32_t record, const rocksdb::Slice& stored,
                     const rocksdb::Slice* at) -> bool {
    const std::uint8_t* unpacked = unpackForRead(stored);
    if (!unpacked) return true;
    std::string blobs;
    blobRow parsedBlobs;
    if (layout.hasBlobs) {
      if ((readFailure = readBlobs(file, record, blobs))) return false;
      if (!parsedBlobs.parse(blobs)) parsedBlobs.values.clear();
    }
    if (at && !stillUnder(record, unpacked, layout.hasBlobs ? &parsedBlobs : nullptr, *at))
      return true;
    const bool meets = meetsTerms(req, layout, unpacked, &parsedBlobs);
    const std::size_t size = rowSize(req, layout, stored.size() - 4);
    const std::size_t rowBlobBytes =
        layout.hasBlobs ? answeredRowBytes(parsedBlobs, blobFields, blobs.size()) : 0;
    if (meets && (reply.size() + size > capacity || size - rowHeadLength > largestRowImage ||
                  blobBytes + rowBlobBytes > largestReplyData || rows == largestRowCount)) {
      // No room: the read stops before this row, which the next one starts with.
      noRoomForOne = rows == 0;
      return false;
    }
    examined = true;
    lastRecord = record;
    lastVersion = keyspace::readLittle32(stored.data());
    if (at) lastEntry.assign(at->data(), at->size());
    if (meets) {
      appendRow(req, layout, record, stored.data() + 4, stored.size() - 4, unpacked, reply);
      if (layout.hasBlobs) blobRows.push_back(std::move(blobs));
      blobBytes += rowBlobBytes;
      ++rows;
      if (req.maxRows && rows >= req.maxRows) return false;
    } else if (req.rejectCount && ++rejects >= req.rejectCount) {
      result = rejectsUsedUp;
      return false;
    }
    return true;
  };

  if (multiSeek) {
    std::string wanted;
    for (const auto& term : req.terms) {
      std::uint32_t record = 0;
      std::int16_t found = status::keyNotFound;
      const std::uint8_t* unpacked = nullptr;
      if (term.dataLength >= key->imageLength) {
        normaliseKey(*key, term.data, wanted);
        // Looked up again when the record left the value between the
        // look-up and the read, as the keyed reads do.
        for (int attempt = 0; attempt < 32; ++attempt) {
          found = findByKey(file, *key, wanted, record);
          if (found != status::ok) break;
          entry = wanted;
          if (key->duplicates()) keyspace::appendBig32(entry, record);
          const std::int16_t read = readRecord(file, record, value);
          if (read == status::badRecordAddress) continue;
          if (read != status::ok) {
            out.status = read;  // a failed read is not a key nobody has
            return;
          }
          unpacked = unpackForRead(value);
          if (!unpacked || stillUnder(record, unpacked, blobsFor(file, *key, record), entry)) break;
          unpacked = nullptr;
        }
      }
      if (!unpacked) {
        // A key nobody has: a row of its own with the status.
        // A multi-seek answers every key it was sent or none.
        const std::size_t emptyBlobBytes = answeredRowBytes(blobRow(), blobFields, 0);
        if (reply.size() + 6 > capacity ||
            (layout.hasBlobs && blobBytes + emptyBlobBytes > largestReplyData)) {
          out.status = status::dataBufferTooShort;
          return;
        }
        appendStatusRow(found == status::ok ? status::keyNotFound : found, reply);
        blobRows.emplace_back();
        blobBytes += emptyBlobBytes;
        ++rows;
        continue;
      }
      const std::size_t size = rowSize(req, layout, value.size() - 4);
      std::string blobs;
      std::size_t rowBlobBytes = 0;
      if (layout.hasBlobs) {
        if ((out.status = readBlobs(file, record, blobs))) return;
        blobRow parsed;
        if (!parsed.parse(blobs)) parsed.values.clear();
        rowBlobBytes = answeredRowBytes(parsed, blobFields, blobs.size());
      }
      if (reply.size() + size > capacity || size - rowHeadLength > largestRowImage ||
          blobBytes + rowBlobBytes > largestReplyData) {
        out.status = status::dataBufferTooShort;
        return;
      }
      blobBytes += rowBlobBytes;
      appendRow(req, layout, record, value.data() + 4, value.size() - 4, unpacked, reply);
      blobRows.push_back(std::move(blobs));
      ++rows;
      examined = true;
      lastRecord = record;
      lastVersion = keyspace::readLittle32(value.data());
      lastEntry = entry;
    }
    result = keysUsedUp;
  } else {
    std::string prefix;
    if (physical) keyspace::recordPrefix(prefix, file.id);
    else keyspace::indexPrefix(prefix, file.id, key->indexId);
    prefixScan s(*this, prefix);
    auto& it = *s.it;
    std::string at;
    if (base == 72 || base == 73) {
      std::string normalised;
      if ((out.status = clientKey(*key, call, normalised))) return;
      at = prefix + normalised;
      if (backward) it.SeekForPrev(at + std::string(5, '\xFF'));
      else it.Seek(at);
    } else {
      if (physical) {
        if (!c->placed) {
          out.status = status::badPositioning;
          return;
        }
        keyspace::appendBig32(at = prefix, c->record);
      } else {
        if (!(c->entryValid && c->keyNumber == key->number) && !placeInKey(*c, *key)) {
          out.status = status::badPositioning;
          return;
        }
        at = prefix + c->entry;
      }
      if (backward) it.SeekForPrev(at);
      else if (req.examineCurrent || !s.standsAfter(at)) it.Seek(at);
      if (!req.examineCurrent && s.valid() && it.key() == rocksdb::Slice(at)) {
        if (backward) it.Prev();
        else it.Next();
      }
    }
    bool more = true;
    const auto step = [&] {
      if (backward) it.Prev();
      else it.Next();
    };
    if (physical) {
      // The walk stands on the records themselves.
      while (more && s.valid() && it.key().size() == recordKeyLength) {
        more = examine(keyspace::readBig32(it.key().data() + 5), it.value(), nullptr);
        if (more) step();
      }
    } else {
      // The index names the records; they are fetched a batch at a time,
      // as many as the rows still wanted when every record is a row, more
      // and more while records are rejected.
      recordBatch& batch = extendedBatch;
      struct releaseAtEnd {
        recordBatch& batch;
        ~releaseAtEnd() { batch.release(); }
      } release{batch};
      std::size_t want = recordBatch::largest / 8;
      if (req.terms.empty() && req.maxRows) want = req.maxRows;
      while (more && !readFailure && s.valid()) {
        batch.clear();
        for (; batch.size() < want && s.valid(); step()) {
          const rocksdb::Slice k = it.key();
          const std::uint32_t record =
              key->duplicates() ? keyspace::readBig32(k.data() + k.size() - 4)
                                : (it.value().size() == 4 ? keyspace::readBig32(it.value().data()) : 0);
          batch.add(file.id, record, rocksdb::Slice(k.data() + indexPrefixLength,
                                                    k.size() - indexPrefixLength));
        }
        if (!it.status().ok()) break;
        if (!batch.fetch(*this, file.id)) readFailure = status::ioError;
        for (std::size_t i = 0; more && !readFailure && i < batch.size(); ++i) {
          const rocksdb::Slice entrySlice = batch.entry(i);
          if (batch.found(i)) more = examine(batch.record(i), batch.value(i), &entrySlice);
        }
        want = std::min(want * 2, recordBatch::largest);
        if (req.terms.empty() && req.maxRows) want = std::max<std::size_t>(req.maxRows - rows, 1);
      }
      // Filling the batch stepped one past its last entry: when the read
      // ended on that entry, the next read forward from it starts there.
      if (!backward && !readFailure && batch.size() > 0 && it.status().ok() &&
          batch.entry(batch.size() - 1) == rocksdb::Slice(lastEntry))
        s.leaveAfter(prefix + lastEntry);
    }
    if (readFailure) {
      out.status = readFailure;
      return;
    }
    if (more) {
      if (!it.status().ok()) {
        out.status = status::ioError;
        return;
      }
      result = status::endOfFile;
    }
  }

  if (noRoomForOne) {
    // Not even its first row fits: nothing moves, the caller learns why.
    out.status = status::dataBufferTooShort;
    return;
  }
  if (examined) {
    // Extended reads take no locks; a single-record lock stays with the
    // record it was taken on only while that record is the current one.
    if (c->singleLock && c->singleLock != lockKey(file.id, lastRecord)) {
      release(c->singleLock);
      c->singleLock = 0;
    }
    c->record = lastRecord;
    c->version = lastVersion;
    c->placed = true;
    c->hasRecord = true;
    if (key && !lastEntry.empty()) {
      c->keyNumber = key->number;
      c->entry = lastEntry;
      c->entryValid = true;
    } else if (physical) {
      c->entryValid = false;
    }
  }
  reply[0] = static_cast<char>(rows & 0xFF);
  reply[1] = static_cast<char>(rows >> 8);
  out.data = std::move(reply);
  out.dataReturned = true;
  out.status = result;
  c->replyBlobs = layout.hasBlobs ? std::move(blobRows) : std::vector<std::string>();
  c->replyBlobsValid = layout.hasBlobs;
}

}  // namespace qlm::db::engine::core
