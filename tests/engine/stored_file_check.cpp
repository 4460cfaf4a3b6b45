/*
 * Rebuilds from the stored records the index that each key should have and compares it with the
 * index that is stored. The record walk has to come first, because its images feed both the
 * expected entries and the check of the count. Matched entries are struck from the expected set,
 * so a leftover on either side becomes a fault, and reading goes on after one.
 */
#include "stored_file_check.h"

#include "qlm/db/engine/core/catalogue.h"
#include "qlm/db/engine/core/file_layout.h"
#include "qlm/db/engine/core/storage.h"

#include <memory>

namespace qlm::tests {

namespace core = qlm::db::engine::core;
namespace keyspace = qlm::db::engine::core::keyspace;

namespace {

// The record id is read as four bytes at offset 5 of a record key, hence 5 + 4 = 9.
constexpr std::size_t recordKeyLength = 9;
// Cut from the front of an index key to leave the bare entry, so it must equal the length of what
// keyspace::indexPrefix writes.
constexpr std::size_t indexPrefixLength = 7;
constexpr std::size_t faultsKept = 20;

// Keeps the first 20 texts but counts every fault, so with 25 faults a reader can still tell that
// 5 are not shown.
void fault(storedFile& out, const std::string& text) {
  if (out.faults.size() < faultsKept) out.faults.push_back(text);
  ++out.faultCount;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

// Every key the prefix starts, in order, with its value.
template <class visit>
void walk(core::storage& store, const std::string& prefix, visit&& each) {
  // The slices only point into prefix and end, and the read options only point to the slices, so
  // all of them must outlive the iterator.
  const std::string end = keyspace::prefixEnd(prefix);
  rocksdb::Slice lower(prefix), upper(end);
  rocksdb::ReadOptions ro;
  ro.iterate_lower_bound = &lower;
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(store.db().NewIterator(ro));
  for (it->SeekToFirst(); it->Valid(); it->Next()) each(it->key(), it->value());
}

// The index entry (without prefix) a record must have in a key; false when
// the key leaves the record out.
bool expectedEntry(const core::fileLayout& layout, const core::keyDescription& key,
                   std::uint32_t record, const std::string& image, std::string& entry) {
  // The answer is also false for a record that fails the layout check: an entry that names it then
  // finds no match and is reported.
  std::string scratch, keyImage;
  const std::uint8_t* unpacked = nullptr;
  std::size_t stored = 0;
  if (core::checkRecord(layout, reinterpret_cast<const std::uint8_t*>(image.data()), image.size(),
                        scratch, unpacked, stored))
    return false;
  core::keyImage(key, unpacked, keyImage);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(keyImage.data());
  if (core::keyIsNull(key, bytes)) return false;
  core::normaliseKey(key, bytes, entry);
  // Records 7 and 9 with one value get two distinct entries, the value followed by 7 and by 9, so
  // duplicates cannot clash in the expected set.
  if (key.duplicates()) keyspace::appendBig32(entry, record);
  return true;
}

}  // namespace

storedFile readStoredFile(const std::string& dataDirectory, const std::string& database,
                          const std::string& file) {
  storedFile out;
  core::storage store(dataDirectory, false, 0);
  core::catalogue files(store);
  const std::shared_ptr<core::fileEntry> entry = files.find(database, file);
  if (!entry) return out;
  out.found = true;
  const core::fileLayout& layout = entry->layout;

  std::string prefix;
  keyspace::recordPrefix(prefix, entry->id);
  walk(store, prefix, [&](const rocksdb::Slice& key, const rocksdb::Slice& value) {
    const std::uint32_t record = keyspace::readBig32(key.data() + 5);
    if (key.size() != recordKeyLength || value.size() < 4) {
      fault(out, "record " + std::to_string(record) + ": a stored value that is no record");
      return;
    }
    out.images[record] = value.ToString().substr(4);
  });
  // Without a readable counter the count stays 0, which is a fault unless the file has no records.
  std::string counter;
  if (store.db().Get(rocksdb::ReadOptions(), keyspace::countKey(entry->id), &counter).ok())
    out.storedCount = keyspace::counterValue(counter);

  for (const core::keyDescription& key : layout.keys) {
    const std::string number = std::to_string(key.number);
    // What the records say the index must hold: entry -> record.
    std::map<std::string, std::uint32_t> wanted;
    std::string value;
    for (const auto& record : out.images) {
      if (!expectedEntry(layout, key, record.first, record.second, value)) continue;
      // Images come in ascending record id, so the lowest id keeps a contested unique value: if 3
      // and 8 both hold it, a stored entry that names 8 is a fault too.
      const auto placed = wanted.emplace(value, record.first);
      if (!placed.second)
        fault(out, "key " + number + ": records " + std::to_string(placed.first->second) +
                       " and " + std::to_string(record.first) + " hold one unique value " +
                       hex(value));
    }
    std::size_t entries = 0;
    keyspace::indexPrefix(prefix, entry->id, key.indexId);
    walk(store, prefix, [&](const rocksdb::Slice& k, const rocksdb::Slice& v) {
      ++entries;
      const std::string stored = k.ToString().substr(indexPrefixLength);
      std::uint32_t record = 0;
      // A duplicate key carries the record id in the last four bytes of the entry, a unique key in
      // the value. An entry of neither shape leaves 0.
      if (key.duplicates() && stored.size() >= 4) {
        record = keyspace::readBig32(stored.data() + stored.size() - 4);
      } else if (!key.duplicates() && v.size() == 4) {
        record = keyspace::readBig32(v.data());
      }
      const auto it = wanted.find(stored);
      if (it == wanted.end() || it->second != record) {
        const bool gone = out.images.count(record) == 0;
        fault(out, "key " + number + ": entry " + hex(stored) + " names record " +
                       std::to_string(record) +
                       (gone ? ", which is gone" : ", which holds another value"));
        return;
      }
      wanted.erase(it);
    });
    out.entries.push_back(entries);
    for (const auto& missing : wanted)
      fault(out, "key " + number + ": record " + std::to_string(missing.second) +
                     " has no entry " + hex(missing.first));
  }
  if (out.storedCount != static_cast<std::int64_t>(out.images.size()))
    fault(out, "the record count says " + std::to_string(out.storedCount) + ", the file holds " +
                   std::to_string(out.images.size()));
  return out;
}

}  // namespace qlm::tests
