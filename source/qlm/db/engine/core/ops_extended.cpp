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

#include <algorithm>

#include "qlm/db/engine/core/extended_read.h"
#include "qlm/db/engine/core/session_state.h"

namespace qlm {
namespace db {
namespace engine {
namespace core {

namespace {

constexpr std::int16_t rejectsUsedUp = 60;
constexpr std::int16_t keysUsedUp = 64;
constexpr std::size_t indexPrefixLength = 7;
constexpr std::size_t recordKeyLength = 9;

}  // namespace

void session::state::extendedRead(const request& call, reply& out, int base) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  fileEntry& file = *c->file;
  std::shared_lock<std::shared_mutex> schema(file.schema);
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

  std::string reply(2, '\0');
  const std::size_t capacity = call.dataCapacity;
  unsigned rows = 0, rejects = 0;
  std::int16_t result = status::ok;
  std::string value, entry, padded;
  bool examined = false;
  std::uint32_t lastRecord = 0, lastVersion = 0;
  std::string lastEntry;
  std::vector<std::string> blobRows;

  // The unpacked form of a stored record, at least the fixed span long
  // (a shorter record reads as zeros behind its end); null when it is not a
  // record of this layout, which then matches nothing.
  auto unpackForRead = [&](const std::string& stored) -> const std::uint8_t* {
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

  // Judges one record; false when the read must end with `result`.
  auto examine = [&](std::uint32_t record, const std::string& stored,
                     const std::string* at) -> bool {
    const std::uint8_t* unpacked = unpackForRead(stored);
    if (!unpacked) return true;
    std::string blobs;
    blobRow parsedBlobs;
    if (layout.hasBlobs) {
      readBlobs(file, record, blobs);
      if (!parsedBlobs.parse(blobs)) parsedBlobs.values.clear();
    }
    const bool meets = meetsTerms(req, layout, unpacked, &parsedBlobs);
    const std::size_t size = rowSize(req, layout, stored.size() - 4);
    if (meets && reply.size() + size > capacity) return false;  // no room: stop before it
    examined = true;
    lastRecord = record;
    lastVersion = keyspace::readLittle32(stored.data());
    if (at) lastEntry = *at;
    if (meets) {
      appendRow(req, layout, record, stored.data() + 4, stored.size() - 4, unpacked, reply);
      blobRows.push_back(std::move(blobs));
      ++rows;
      if (req.maxRows && rows >= req.maxRows) return false;
    } else if (req.rejectCount && ++rejects >= req.rejectCount) {
      result = rejectsUsedUp;
      return false;
    }
    return true;
  };

  if (multiSeek) {
    for (const auto& term : req.terms) {
      std::uint32_t record = 0;
      std::int16_t found = status::keyNotFound;
      if (term.dataLength >= key->imageLength) {
        normaliseKey(*key, term.data, entry);
        found = findByKey(file, *key, entry, record);
        if (found == status::ok && key->duplicates()) keyspace::appendBig32(entry, record);
      }
      const std::uint8_t* unpacked = nullptr;
      if (found == status::ok && readRecord(file, record, value) == status::ok) {
        unpacked = unpackForRead(value);
      }
      if (!unpacked) {
        // A key nobody has: a row of its own with the status.
        if (reply.size() + 6 > capacity) {
          out.status = status::dataBufferTooShort;
          return;
        }
        appendStatusRow(found == status::ok ? status::keyNotFound : found, reply);
        blobRows.emplace_back();
        ++rows;
        continue;
      }
      const std::size_t size = rowSize(req, layout, value.size() - 4);
      if (reply.size() + size > capacity) {
        out.status = status::dataBufferTooShort;
        return;
      }
      std::string blobs;
      if (layout.hasBlobs) readBlobs(file, record, blobs);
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
      else it.Seek(at);
      if (!req.examineCurrent && s.valid() && it.key() == rocksdb::Slice(at)) {
        if (backward) it.Prev();
        else it.Next();
      }
    }
    bool more = true;
    while (more && s.valid()) {
      std::uint32_t record;
      if (physical) {
        if (it.key().size() != recordKeyLength) break;
        record = keyspace::readBig32(it.key().data() + 5);
        value.assign(it.value().data(), it.value().size());
        more = examine(record, value, nullptr);
      } else {
        record = key->duplicates() ? keyspace::readBig32(it.key().data() + it.key().size() - 4)
                                   : (it.value().size() == 4 ? keyspace::readBig32(it.value().data()) : 0);
        entry.assign(it.key().data() + indexPrefixLength, it.key().size() - indexPrefixLength);
        if (readRecord(file, record, value) == status::ok) more = examine(record, value, &entry);
      }
      if (more) {
        if (backward) it.Prev();
        else it.Next();
      }
    }
    if (more) {
      if (!it.status().ok()) {
        out.status = status::ioError;
        return;
      }
      result = status::endOfFile;
    }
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

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm
