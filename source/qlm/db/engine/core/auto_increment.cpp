#include "qlm/db/engine/core/auto_increment.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "qlm/db/engine/core/status_codes.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm {
namespace db {
namespace engine {
namespace core {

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

bool isZero(const std::uint8_t* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The highest value of the key, from its index entries; 0 when it has none.
std::int64_t highest(rocksdb::Transaction& txn, const fileEntry& file, const keyDescription& key,
                     const keySegmentSpec& s, bool& ok) {
  std::string prefix;
  keyspace::indexPrefix(prefix, file.id, key.indexId);
  const std::string end = keyspace::prefixEnd(prefix);
  rocksdb::Slice lower(prefix), upper(end);
  rocksdb::ReadOptions ro;
  ro.iterate_lower_bound = &lower;
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(txn.GetIterator(ro));
  const bool descending = (s.flags & nubo::keyFlagDescending) != 0;
  if (descending) {
    // Not SeekToFirst: the transaction's own writes in front of the index
    // would make it report no entry.
    it->Seek(lower);
  } else {
    // Not SeekToLast: the transaction's own writes beyond the index would
    // make it report no entry.
    it->SeekForPrev(upper);
    if (it->Valid() && it->key().compare(upper) >= 0) it->Prev();
  }
  ok = it->status().ok();
  if (!it->Valid() || !it->key().starts_with(prefix)) return 0;
  const unsigned n = maxKeyLength(s);
  if (it->key().size() < indexPrefixLength + n) return 0;
  // Undo the key encoding: big-endian, sign bit flipped for signed types,
  // inverted when descending.
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(it->key()[indexPrefixLength + i]);
    if (descending) c = static_cast<std::uint8_t>(~c);
    if (i == 0 && s.type == nubo::ft_autoinc) c ^= 0x80;
    v = (v << 8) | c;
  }
  if (s.type == nubo::ft_autoinc && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ull << (8 * n);
  return static_cast<std::int64_t>(v);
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

}  // namespace

bool hasAutoIncrementKeys(const fileLayout& layout) {
  for (const auto& key : layout.keys)
    if (counterSegment(key)) return true;
  return false;
}

std::int16_t assignAutoIncrements(rocksdb::Transaction& txn, const fileEntry& file,
                                  const std::uint8_t*& data, std::size_t length,
                                  const std::uint8_t*& unpacked, std::string& image,
                                  std::string& unpackedCopy) {
  bool copied = false;
  for (const auto& key : file.layout.keys) {
    const keySegmentSpec* s = counterSegment(key);
    if (!s) continue;
    const unsigned n = maxKeyLength(*s);
    if (!isZero(unpacked + s->offset, n)) continue;
    if (!copied) {
      image.assign(reinterpret_cast<const char*>(data), length);
      unpackedCopy.assign(reinterpret_cast<const char*>(unpacked),
                          file.layout.packedFormat ? file.layout.unpackedLength : length);
      copied = true;
    }
    bool ok = true;
    const std::uint64_t next = static_cast<std::uint64_t>(highest(txn, file, key, *s, ok)) + 1;
    if (!ok) return status::ioError;
    const std::size_t at = storedOffset(file.layout, data, s->offset);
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

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm
