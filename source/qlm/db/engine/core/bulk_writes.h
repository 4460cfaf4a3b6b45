#ifndef QLM_DB_ENGINE_CORE_BULK_WRITES_H
#define QLM_DB_ENGINE_CORE_BULK_WRITES_H

// Where the records of a bulk insert (operation 40) go: a plain batch
// written at once outside a transaction, or the transaction's pending bulk
// records inside one. Either way their unique-key entries are checked in
// one pass rather than one read each. Only ops_records.cpp includes this;
// objects live for one operation of one session.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qlm/db/engine/core/session_state.h"

namespace qlm::db::engine::core {

// The unique-key entries of a bulk insert's records, gathered before any
// of them is stored, so that they are checked in one pass: sorted, locked
// in the engine's value table, then looked for in one walk along the
// stored entries. Locked before looked for: nobody can store one of them
// after the look.
class uniqueValues {
public:
  explicit uniqueValues(session::state& s) : m_keys(s.bulkUniqueKeys), m_spans(s.bulkUniqueSpans) {
    m_keys.clear();
    m_spans.clear();
  }
  void add(const std::string& key, std::uint32_t record) {
    m_spans.push_back({static_cast<std::uint32_t>(m_keys.size()),
                       static_cast<std::uint32_t>(key.size()), record});
    m_keys += key;
  }
  bool empty() const { return m_spans.empty(); }

  // Locks every value for `owner` in `values`, the locks it did not hold
  // before going to `taken`; `heldBefore` tells whether it held any. 5 for
  // a value twice among them; 84 for one that another client is writing.
  std::int16_t lock(lockTable& values, const void* owner, std::vector<std::uint64_t>& taken,
                    bool& heldBefore) {
    std::sort(m_spans.begin(), m_spans.end(),
              [&](const auto& a, const auto& b) { return key(a).compare(key(b)) < 0; });
    heldBefore = false;
    for (std::size_t i = 0; i < m_spans.size(); ++i) {
      const rocksdb::Slice value = key(m_spans[i]);
      if (i > 0 && value == key(m_spans[i - 1])) return status::duplicateKey;
      bool fresh = false;
      const std::uint64_t lock = valueLockKey(value.data(), value.size());
      if (!values.take(lock, owner, &fresh)) return status::recordLocked;
      if (fresh) taken.push_back(lock);
      heldBefore = heldBefore || !fresh;
    }
    return status::ok;
  }

  // 5 when one of the (locked, so sorted) values is stored, as an iterator
  // that `open` makes from read options sees it. One walk along the stored
  // entries: a batch of new values beyond (or between) those stored costs
  // a seek or two, values that interleave with stored ones a few steps
  // each.
  template <class iteratorOpener>
  std::int16_t findStored(iteratorOpener&& open) const {
    const std::string lowest = key(m_spans.front()).ToString();
    const std::string end = keyspace::prefixEnd(key(m_spans.back()).ToString());
    rocksdb::Slice lower(lowest), upper(end);
    rocksdb::ReadOptions ro;
    ro.iterate_lower_bound = &lower;
    ro.iterate_upper_bound = &upper;
    std::unique_ptr<rocksdb::Iterator> it(open(ro));
    it->Seek(lower);
    for (const auto& span : m_spans) {
      const rocksdb::Slice wanted = key(span);
      for (int steps = 0; it->Valid() && it->key().compare(wanted) < 0; ++steps) {
        if (steps == 8) {
          it->Seek(wanted);
          break;
        }
        it->Next();
      }
      if (!it->Valid()) break;
      if (it->key() == wanted) return status::duplicateKey;
    }
    return it->status().ok() ? status::ok : status::ioError;
  }

  template <class entryWriter>
  std::int16_t writeEach(entryWriter&& write) const {
    std::string value;
    for (const auto& span : m_spans) {
      value.clear();
      keyspace::appendBig32(value, span.record);
      if (const std::int16_t result = write(key(span), value)) return result;
    }
    return status::ok;
  }

private:
  rocksdb::Slice key(const uniqueSpan& span) const {
    return rocksdb::Slice(m_keys.data() + span.offset, span.length);
  }

  std::string& m_keys;
  std::vector<uniqueSpan>& m_spans;
};

// A bulk insert outside a transaction: its records go into a plain batch,
// written at once without RocksDB's locks. Everything in it carries the new
// record ids and cannot clash, except the unique-key entries: they are
// gathered and checked (uniqueValues) before the batch is written.
class batchWrites {
public:
  explicit batchWrites(session::state& s) : m_batch(s.bulkBatch), m_uniques(s) { m_batch.Clear(); }
  std::int16_t putNew(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    return m_batch.Put(key, value).ok() ? status::ok : status::ioError;
  }
  std::int16_t putUnique(const std::string& key, const std::string& value) {
    m_uniques.add(key, keyspace::readBig32(value.data()));
    return putNew(key, value);
  }
  rocksdb::WriteBatch& batch() { return m_batch; }

  // Locks the unique values for `owner` in `values`, adding them to `held`,
  // and refuses one already stored or twice in the batch (5) or one that
  // another client is writing (84).
  std::int16_t lockUniques(lockTable& values, const void* owner, std::vector<std::uint64_t>& held,
                           rocksdb::DB& db) {
    if (m_uniques.empty()) return status::ok;
    bool heldBefore = false;
    if (const std::int16_t locked = m_uniques.lock(values, owner, held, heldBefore)) return locked;
    return m_uniques.findStored([&](const rocksdb::ReadOptions& ro) { return db.NewIterator(ro); });
  }

private:
  rocksdb::WriteBatch& m_batch;
  uniqueValues m_uniques;
};

// A bulk insert in the client's transaction gathers its records and
// entries in a batch of its own, which joins the transaction's pending bulk
// records (session::state::transactionBulk) once its unique values have
// been checked in one pass against what the transaction sees. Those values
// stay locked until the transaction ends.
class transactionBatchWrites {
public:
  explicit transactionBatchWrites(session::state& s)
      : m_session(s), m_batch(s.bulkBatch), m_uniques(s) {
    m_batch.Clear();
  }
  std::int16_t putNew(const rocksdb::Slice& key, const rocksdb::Slice& value) {
    return m_batch.Put(key, value).ok() ? status::ok : status::ioError;
  }
  std::int16_t putUnique(const std::string& key, const std::string& value) {
    m_uniques.add(key, keyspace::readBig32(value.data()));
    return status::ok;
  }
  rocksdb::WriteBatch& batch() { return m_batch; }

  // Locks, checks and adds the unique entries; the locks this took go to
  // `taken` (the caller gives them back when the insert fails).
  std::int16_t addUniques(std::vector<std::uint64_t>& taken) {
    if (m_uniques.empty()) return status::ok;
    // A value this session holds already may be among the transaction's
    // pending records; one it does not hold cannot be.
    bool heldBefore = false;
    if (const std::int16_t locked =
            m_uniques.lock(m_session.shared.values, &m_session, taken, heldBefore))
      return locked;
    if (heldBefore) m_session.settleBulk();
    const std::int16_t found = m_uniques.findStored(
        [&](const rocksdb::ReadOptions& ro) { return m_session.transaction->GetIterator(ro); });
    if (found) return found;
    return m_uniques.writeEach(
        [&](const rocksdb::Slice& key, const std::string& value) { return putNew(key, value); });
  }

private:
  session::state& m_session;
  rocksdb::WriteBatch& m_batch;
  uniqueValues m_uniques;
};

}  // namespace qlm::db::engine::core

#endif
