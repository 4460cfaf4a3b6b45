#include "qlm/db/engine/core/auto_increment.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "qlm/db/engine/core/status_codes.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

constexpr std::size_t indexPrefixLength = 7;

const keySegmentSpec* counterSegment(const keyDescription& key) {
  if (key.segments.size() != 1) return nullptr;
  const keySegmentSpec& s = key.segments[0];
  const bool counting = s.type == nubo::ft_autoinc || s.type == nubo::ft_autoIncUnsigned;
  const unsigned n = maxKeyLength(s);
  return counting && (n == 2 || n == 4 || n == 8) ? &s : nullptr;
}

bool isSigned(const keySegmentSpec& s) { return s.type == nubo::ft_autoinc; }

// Orders values as the field's type does: signed or unsigned.
bool below(const keySegmentSpec& s, std::uint64_t a, std::uint64_t b) {
  return isSigned(s) ? static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b) : a < b;
}

// The field's largest value, widened as `fieldValue` widens.
std::uint64_t largestValue(const keySegmentSpec& s) {
  const unsigned bits = 8 * maxKeyLength(s) - (isSigned(s) ? 1 : 0);
  return bits == 64 ? ~0ull : (1ull << bits) - 1;
}

// The field's value, widened to 64 bits (sign-extended when signed).
std::uint64_t fieldValue(const keySegmentSpec& s, const std::uint8_t* p) {
  const unsigned n = maxKeyLength(s);
  std::uint64_t v = 0;
  for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
  if (isSigned(s) && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ull << (8 * n);
  return v;
}

// The highest value of the key, from its committed index entries; a
// counter with no value when it has none. A plain iterator of the database:
// its bounds hold.
autoIncrementCounter highestStored(rocksdb::DB& db, const fileEntry& file,
                                   const keyDescription& key, const keySegmentSpec& s, bool& ok) {
  std::string prefix;
  keyspace::indexPrefix(prefix, file.id, key.indexId);
  const std::string end = keyspace::prefixEnd(prefix);
  rocksdb::Slice lower(prefix), upper(end);
  rocksdb::ReadOptions ro;
  ro.iterate_lower_bound = &lower;
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(ro));
  const bool descending = (s.flags & nubo::keyFlagDescending) != 0;
  if (descending) it->SeekToFirst();
  else it->SeekToLast();
  ok = it->status().ok();
  if (!it->Valid() || !it->key().starts_with(prefix)) return {};
  const unsigned n = maxKeyLength(s);
  if (it->key().size() < indexPrefixLength + n) return {};
  // Undo the key encoding: big-endian, sign bit flipped for signed types,
  // inverted when descending.
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(it->key()[indexPrefixLength + i]);
    if (descending) c = static_cast<std::uint8_t>(~c);
    if (i == 0 && isSigned(s)) c ^= 0x80;
    v = (v << 8) | c;
  }
  if (isSigned(s) && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ull << (8 * n);
  autoIncrementCounter found;
  found.highest = v;
  found.any = true;
  return found;
}

// A value's place in the field's order, as an unsigned number: the sign
// bit flipped for signed fields (whose values are sign-extended).
std::uint64_t orderKey(const keySegmentSpec& s, std::uint64_t value) {
  return isSigned(s) ? value ^ (1ull << 63) : value;
}
// The value at a place in that order (the mapping is its own inverse).
std::uint64_t valueOf(const keySegmentSpec& s, std::uint64_t key) { return orderKey(s, key); }

// A value stored in the key: the highest one so far, when it is. The first
// value a key holds is its highest, a negative one too, so that the next
// value handed out is the same as once the counter has been started from
// the stored values anew.
void raise(const keySegmentSpec& s, autoIncrementCounter& counter, std::uint64_t value) {
  if (counter.any && !below(s, counter.highest, value)) return;
  counter.highest = value;
  counter.any = true;
}

// The key's counter, started from the stored values when it has none yet,
// and raised to them when a reopen asked for it. Call with the file's
// counter latch held. Null when the index cannot be read.
autoIncrementCounter* counterOf(rocksdb::DB& db, fileEntry& file, const keyDescription& key,
                                const keySegmentSpec& s) {
  auto at = file.autoIncrementHighest.find(key.indexId);
  if (at != file.autoIncrementHighest.end() && !at->second.recheck) return &at->second;
  bool ok = true;
  const autoIncrementCounter highest = highestStored(db, file, key, s, ok);
  if (!ok) return nullptr;
  if (at == file.autoIncrementHighest.end())
    return &file.autoIncrementHighest.emplace(key.indexId, highest).first->second;
  // What it held stays: values handed out are never handed out again.
  if (highest.any) raise(s, at->second, highest.highest);
  at->second.recheck = false;
  return &at->second;
}

// Where a field of the unpacked record lies in the stored image.
std::size_t storedOffset(const fileLayout& layout, const std::uint8_t* data,
                         std::uint32_t unpackedOffset) {
  if (!layout.packedFormat) return unpackedOffset;
  std::size_t in = 0;
  for (const auto& f : layout.fields) {
    if (f.offset == unpackedOffset) return in;
    std::size_t used = f.length;
    if (f.prefixBytes) used = f.prefixBytes + (f.prefixBytes == 1 ? data[in] : (data[in] | (data[in + 1] << 8)));
    in += used;
  }
  return in;
}

bool isZero(const std::uint8_t* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

bool hasAutoIncrementKeys(const fileLayout& layout) {
  for (const auto& key : layout.keys)
    if (counterSegment(key)) return true;
  return false;
}

void recheckAutoIncrements(fileEntry& file) {
  for (auto& counter : file.autoIncrementHighest) counter.second.recheck = true;
}

autoIncrementWrite::~autoIncrementWrite() { letGo(false); }

void autoIncrementWrite::holdBack(const keySegmentSpec& s, autoIncrementCounter& counter,
                                  std::uint16_t indexId, std::uint64_t value) {
  const std::uint64_t key = orderKey(s, value);
  const auto [at, fresh] = m_held.emplace(indexId, key);
  if (!fresh) {
    if (at->second >= key) return;
    counter.heldBack.erase(counter.heldBack.find(at->second));
    at->second = key;
  }
  counter.heldBack.insert(key);
}

std::int16_t autoIncrementWrite::assign(const std::uint8_t*& data, std::size_t length,
                                        const std::uint8_t*& unpacked, std::string& image,
                                        std::string& unpackedCopy) {
  bool copied = false;
  for (const auto& key : m_file.layout.keys) {
    const keySegmentSpec* s = counterSegment(key);
    if (!s) continue;
    const unsigned n = maxKeyLength(*s);
    const bool given = !isZero(unpacked + s->offset, n);
    std::uint64_t next = 0;
    {
      std::lock_guard<std::mutex> latch(m_file.counterLatch);
      autoIncrementCounter* counter = counterOf(m_db, m_file, key, *s);
      if (!counter) return status::ioError;
      if (given) {
        holdBack(*s, *counter, key.indexId, fieldValue(*s, unpacked + s->offset));
        continue;
      }
      // Past both the values handed out or stored and those that writes
      // under way bring.
      bool any = counter->any;
      std::uint64_t top = counter->highest;
      if (!counter->heldBack.empty()) {
        const std::uint64_t held = valueOf(*s, *counter->heldBack.rbegin());
        if (!any || below(*s, top, held)) top = held;
        any = true;
      }
      // A value past the field's largest would wrap to one that is
      // stored or that means "assign one"; the counter stays within the
      // field so every value stored later still raises it.
      if (any && !below(*s, top, largestValue(*s))) return status::diskFull;
      next = any ? top + 1 : 1;
      if (next == 0) next = 1;
      counter->highest = next;
      counter->any = true;
    }
    if (!copied) {
      image.assign(reinterpret_cast<const char*>(data), length);
      unpackedCopy.assign(reinterpret_cast<const char*>(unpacked),
                          m_file.layout.packedFormat ? m_file.layout.unpackedLength : length);
      copied = true;
    }
    const std::size_t at = storedOffset(m_file.layout, data, s->offset);
    for (unsigned i = 0; i < n; ++i) {
      image[at + i] = static_cast<char>(next >> (8 * i));
      unpackedCopy[s->offset + i] = static_cast<char>(next >> (8 * i));
    }
  }
  if (copied) {
    data = reinterpret_cast<const std::uint8_t*>(image.data());
    unpacked = reinterpret_cast<const std::uint8_t*>(unpackedCopy.data());
  }
  return status::ok;
}

std::int16_t autoIncrementWrite::note(const std::uint8_t* unpacked) {
  for (const auto& key : m_file.layout.keys) {
    const keySegmentSpec* s = counterSegment(key);
    if (!s) continue;
    std::lock_guard<std::mutex> latch(m_file.counterLatch);
    autoIncrementCounter* counter = counterOf(m_db, m_file, key, *s);
    if (!counter) return status::ioError;
    holdBack(*s, *counter, key.indexId, fieldValue(*s, unpacked + s->offset));
  }
  return status::ok;
}

void autoIncrementWrite::stored() { letGo(true); }

void autoIncrementWrite::letGo(bool raiseCounters) {
  if (m_held.empty()) return;
  std::lock_guard<std::mutex> latch(m_file.counterLatch);
  for (const auto& key : m_file.layout.keys) {
    const auto held = m_held.find(key.indexId);
    const keySegmentSpec* s = held == m_held.end() ? nullptr : counterSegment(key);
    const auto at = m_file.autoIncrementHighest.find(key.indexId);
    if (!s || at == m_file.autoIncrementHighest.end()) continue;
    autoIncrementCounter& counter = at->second;
    if (raiseCounters) raise(*s, counter, valueOf(*s, held->second));
    const auto one = counter.heldBack.find(held->second);
    if (one != counter.heldBack.end()) counter.heldBack.erase(one);
  }
  m_held.clear();
}

}  // namespace qlm::db::engine::core
