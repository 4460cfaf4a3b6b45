#include "qlm/db/engine/core/session_state.h"

#include <exception>
#include <stdexcept>

#include <rocksdb/perf_level.h>
#include <rocksdb/utilities/write_batch_with_index.h>

#include "qlm/db/protocol/nubo/operation_bias.h"

namespace qlm::db::engine::core {

// --- engine -------------------------------------------------------------------

engine::engine(const options& settings) : m_state(new state(settings)) {}

engine::~engine() = default;

std::unique_ptr<session> engine::openSession() {
  return std::unique_ptr<session>(new session(*m_state));
}

bool engine::stopUnlessReopening() { return m_state->store.stopServingUnlessReopening(); }

// --- session ------------------------------------------------------------------

void engine::state::letGo() {
  if (closedForReopen) closedForReopen();
  std::lock_guard<std::mutex> sessionsLock(sessionsMutex);
  for (session::state* s : sessions) {
    std::lock_guard<std::mutex> callLock(s->callMutex);
    s->letGoOfStorage();
  }
}

session::session(engine::state& owner) : m_state(new state(owner)) {}

session::~session() = default;

reply session::execute(const request& call) {
  // RocksDB counts its steps per thread unless told not to; nobody reads
  // those counts here, and they cost every read and write.
  rocksdb::SetPerfLevel(rocksdb::PerfLevel::kDisable);
  std::lock_guard<std::mutex> lock(m_state->callMutex);
  try {
    return m_state->execute(call);
  } catch (const std::exception&) {
    // Out of memory or a storage failure deep inside: the operation left
    // nothing behind (its write scope rolled back), so report it as such.
    reply out;
    out.cursorId = call.cursorId;
    out.status = status::ioError;
    return out;
  }
}

void session::idle() {
  std::lock_guard<std::mutex> lock(m_state->callMutex);
  m_state->releaseIdle();
}

namespace {

// Buffers up to this size stay: every call of an ordinary size reuses them.
constexpr std::size_t keptScratch = std::size_t(1) << 20;

void releaseIfLarge(std::string& s) {
  if (s.capacity() > keptScratch) std::string().swap(s);
}


}  // namespace

void session::state::releaseIdle() {
  // A cached iterator holds on to every memory table and block it could
  // reach when it was made: under writes, tens of megabytes per idle client.
  dropIterators();
  extendedBatch = recordBatch();
  for (std::string* s : {&scratchUnpacked, &scratchImage, &scratchNormal, &scratchKey,
                         &scratchValue, &scratchOld, &scratchOldUnpacked, &scratchBlobs,
                         &bulkUniqueKeys})
    releaseIfLarge(*s);
  // The spare transaction keeps the largest write it carried.
  if (spare) {
    delete spare;
    spare = nullptr;
  }
  // Both are cleared when a write begins, never read between calls, and
  // hold the capacity of the largest write they took.
  plainBatch = rocksdb::WriteBatch();
  bulkBatch = rocksdb::WriteBatch();
  spareBulk.clear();
}

session::state::state(engine::state& owner) : shared(owner) {
  std::lock_guard<std::mutex> lock(shared.sessionsMutex);
  shared.sessions.insert(this);
}

session::state::~state() {
  // Under the engine's session mutex: a reopen of the storage cannot close
  // the database while this session still lets go of what it holds there.
  std::lock_guard<std::mutex> lock(shared.sessionsMutex);
  endEverything();
  delete spare;
  spare = nullptr;
  shared.sessions.erase(this);
}

void session::state::dropIterators() {
  for (iteratorCache& c : scanCaches) c.it.reset();
  for (auto& c : cursors) c.second.dropSnapshotIterators();
}

bool session::state::abandonTransaction() {
  if (!transaction) return false;
  transaction->Rollback();
  delete transaction;
  transaction = nullptr;
  forgetPendingCounters();
  return true;
}

bool session::state::dropTransaction() {
  if (!abandonTransaction()) return false;
  dropBulk();
  forgetTransactionVersions();
  endTransactionLocks();
  return true;
}

bool session::state::releaseSnapshot() {
  if (!snapshotHandle) return false;
  shared.store.db().ReleaseSnapshot(snapshotHandle);
  snapshotHandle = nullptr;
  return true;
}

void session::state::letGoOfStorage() {
  dropIterators();
  extendedBatch = recordBatch();
  if (dropTransaction()) transactionLost = true;
  delete spare;
  spare = nullptr;
  if (releaseSnapshot()) snapshotLost = true;
}

void session::state::endEverything() {
  dropIterators();
  abandonTransaction();
  dropBulk();
  endTransactionLocks();
  releaseSnapshot();
  while (!cursors.empty()) closeCursor(cursors.begin());
  for (const auto& h : holds) shared.locks.give(h.first, this);
  holds.clear();
  multipleHolds.clear();
}

void session::state::closeCursor(std::map<std::uint32_t, cursor>::iterator at) {
  fileEntry& file = *at->second.file;
  // Its own locks go with it, unless a transaction still needs them; those
  // the session took through its other cursors stay.
  if (at->second.singleLock) release(at->second.singleLock);
  releaseMultiple(at->first);
  {
    std::lock_guard<std::mutex> lock(file.openMutex);
    auto opener = file.openers.find(this);
    if (opener != file.openers.end() && --opener->second == 0) {
      file.openers.erase(opener);
      if (file.exclusive == this) file.exclusive = nullptr;
    }
  }
  cursors.erase(at);
}

namespace {

// The reads that land on records, with the position and percentage
// look-ups that read no record: what a snapshot is for.
bool readsRecords(int base) {
  return ::qlm::db::protocol::nubo::landsOnRecord(base) || base == 22 || base == 45;
}

// The record writes a transaction takes in.
bool writesRecords(int base) {
  switch (base) {
    case 2: case 3: case 4: case 40: case 70: case 71:
      return true;
    default:
      return false;
  }
}

// What else writes to the storage: file and index changes, owner names.
// (A commit is refused inside transactionOperation, which ends the
// transaction as a failed commit does.)
bool writesFiles(int base) {
  switch (base) {
    case 14: case 29: case 30: case 31: case 32: case 90:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool session::withinOpenUnit(std::uint16_t operation) const {
  state& s = *m_state;
  std::lock_guard<std::mutex> lock(s.callMutex);
  const int base = operation % 100;
  return (readsRecords(base) && (s.transaction || s.snapshotHandle)) ||
         (writesRecords(base) && s.transaction);
}

std::optional<std::int16_t> session::state::refusal(int base) {
  // Letting go needs nothing of the storage.
  if (base == 1) return std::nullopt;
  if (base == 25 || base == 28) {
    transactionLost = snapshotLost = false;
    return std::nullopt;
  }
  if (!shared.store.usable()) {
    endUnitWhileClosed(base);
    return status::ioError;
  }
  if (transactionLost) {
    switch (base) {
      case 19: return status::transactionActive;
      case 20: transactionLost = false; return status::ioError;
      case 21: transactionLost = false; return status::ok;
      default:
        if (readsRecords(base) || writesRecords(base)) return status::ioError;
    }
  }
  if (snapshotLost) {
    switch (base) {
      case 88: return status::notAllowed;
      case 89: snapshotLost = false; return status::ok;
      default:
        if (readsRecords(base)) return status::ioError;
    }
  }
  if ((writesRecords(base) || writesFiles(base)) && shared.store.failed()) return status::ioError;
  return std::nullopt;
}

void session::state::endUnitWhileClosed(int base) {
  // A reopen that has not yet come to this session closed nothing it holds
  // (it closes the database only once every session has let go), so the
  // unit is ended here as the client asked. An end the client had to take
  // as the unit's end (a commit that answers 2 is one) must leave nothing
  // behind for the reopen to find and call lost: the next begin would
  // answer 37 or 41 for good.
  if (base == 20 || base == 21) {
    transactionLost = false;
    dropTransaction();
  } else if (base == 89) {
    snapshotLost = false;
    // They saw the database of the snapshot.
    dropIterators();
    releaseSnapshot();
  }
}

reply session::state::execute(const request& call) {
  reply out;
  out.cursorId = call.cursorId;
  const int base = call.operation % 100;
  if (!::qlm::db::protocol::nubo::biasAllowed(call.operation)) {
    out.status = status::badOperation;
    return out;
  }
  if (const std::optional<std::int16_t> refused = refusal(base)) {
    out.status = *refused;
    return out;
  }
  switch (base) {
    case 0: open(call, out); break;
    case 1: close(call, out); break;
    case 2: insert(call, out); break;
    case 3: update(call, out, false); break;
    case 4: remove(call, out, false); break;
    case 5: keyedRead(call, out, seekKind::equal); break;
    case 6: keyedRead(call, out, seekKind::next); break;
    case 7: keyedRead(call, out, seekKind::previous); break;
    case 8: keyedRead(call, out, seekKind::greater); break;
    case 9: keyedRead(call, out, seekKind::greaterOrEqual); break;
    case 10: keyedRead(call, out, seekKind::less); break;
    case 11: keyedRead(call, out, seekKind::lessOrEqual); break;
    case 12: keyedRead(call, out, seekKind::first); break;
    case 13: keyedRead(call, out, seekKind::last); break;
    case 14: create(call, out); break;
    case 15: stat(call, out); break;
    case 17: directory(call, out, true); break;
    case 18: directory(call, out, false); break;
    case 19: case 20: case 21: transactionOperation(call, out, base); break;
    case 22: getPosition(call, out); break;
    case 23: getDirect(call, out); break;
    case 24: case 33: case 34: case 35: step(call, out, base); break;
    case 25: case 28: endEverything(); break;
    case 26: version(call, out); break;
    case 27: unlock(call, out); break;
    case 29: setOwner(call, out); break;
    case 30: clearOwner(call, out); break;
    case 31: createIndex(call, out); break;
    case 32: dropIndex(call, out); break;
    case 36: case 37: case 38: case 39: case 72: case 73: case 95:
      extendedRead(call, out, base);
      break;
    case 40: bulkInsert(call, out); break;
    case 42:
      // Files are always consistent on disk: continuous operation needs
      // nothing of the engine but the right mode.
      if (call.keyNumber < 0 || call.keyNumber > 2) out.status = status::badOperation;
      break;
    case 44: byPercentage(call, out); break;
    case 45: findPercentage(call, out); break;
    case 70: update(call, out, true); break;
    case 71: remove(call, out, true); break;
    case 78: connect(call, out); break;
    case 88: snapshot(out, true); break;
    case 89: snapshot(out, false); break;
    case 90: fillSchema(call, out); break;
    case 92: sendBlob(call, out); break;
    case 93: blobsOfCurrent(call, out); break;
    default: out.status = status::badOperation; break;
  }
  return out;
}

// --- reads and writes of the session --------------------------------------------

rocksdb::ReadOptions session::state::readOptions() const {
  rocksdb::ReadOptions ro;
  ro.snapshot = snapshotHandle;
  return ro;
}

rocksdb::Status session::state::get(const rocksdb::ReadOptions& ro, const std::string& key,
                                    std::string* value) {
  if (transaction) {
    settleBulk();
    return transaction->Get(ro, key, value);
  }
  return shared.store.db().Get(ro, key, value);
}

rocksdb::Iterator* session::state::iterate(const rocksdb::ReadOptions& ro) {
  if (transaction) {
    settleBulk();
    return transaction->GetIterator(ro);
  }
  return shared.store.db().NewIterator(ro);
}

namespace {

// Replays the puts of a batch into another (bulk records hold nothing else).
class putReplay : public rocksdb::WriteBatch::Handler {
public:
  explicit putReplay(rocksdb::WriteBatchBase& target) : m_target(target) {}
  rocksdb::Status PutCF(std::uint32_t, const rocksdb::Slice& key,
                        const rocksdb::Slice& value) override {
    return m_target.Put(key, value);
  }

private:
  rocksdb::WriteBatchBase& m_target;
};

}  // namespace

void replayPuts(rocksdb::WriteBatch& from, rocksdb::WriteBatchBase& into) {
  if (from.Count() == 0) return;
  putReplay replay(into);
  const rocksdb::Status s = from.Iterate(&replay);
  from.Clear();
  if (!s.ok()) throw std::runtime_error("bulk records lost: " + s.ToString());
}

namespace {

// The next bulk inserts reuse the memory of a few batches; keeping every
// batch of a large transaction would hold memory nothing needs any more.
constexpr std::size_t keptSpares = 4;

}  // namespace

void session::state::pendBulk() {
  transactionBulk.push_back(std::move(bulkBatch));
  if (spareBulk.empty()) {
    bulkBatch = rocksdb::WriteBatch();
  } else {
    bulkBatch = std::move(spareBulk.back());
    spareBulk.pop_back();
  }
}

void session::state::dropBulk() {
  for (rocksdb::WriteBatch& batch : transactionBulk) {
    if (spareBulk.size() == keptSpares) break;
    batch.Clear();
    spareBulk.push_back(std::move(batch));
  }
  transactionBulk.clear();
}

void session::state::replayBulk(rocksdb::WriteBatchBase& into) {
  for (rocksdb::WriteBatch& batch : transactionBulk) replayPuts(batch, into);
  dropBulk();
}

void session::state::settleBulk() {
  if (transaction) replayBulk(*transaction->GetWriteBatch());
}

void session::state::bulkIntoCommit() {
  if (transaction) replayBulk(*transaction->GetWriteBatch()->GetWriteBatch());
}

void session::state::recordCounted(const std::shared_ptr<fileEntry>& file, std::int64_t delta) {
  if (transaction) {
    pendingCounts[file] += delta;
  } else {
    file->records += delta;
  }
}

namespace {

// Sets the cache up for a prefix: bounds first (the read options keep their
// addresses), then the iterator.
void prepare(session::state& s, iteratorCache& cache, const std::string& prefix) {
  cache.it.reset();
  cache.leftAfter.clear();
  cache.prefix = prefix;
  cache.end = keyspace::prefixEnd(prefix);
  cache.lower = rocksdb::Slice(cache.prefix);
  cache.upper = rocksdb::Slice(cache.end);
  cache.snapshot = s.snapshotHandle;
  // Taken before the iterator: a write in between only makes the next call
  // build a new one.
  cache.sequence = s.shared.store.db().GetLatestSequenceNumber();
  rocksdb::ReadOptions ro = s.readOptions();
  ro.iterate_lower_bound = &cache.lower;
  ro.iterate_upper_bound = &cache.upper;
  cache.it.reset(s.iterate(ro));
}

// The session's iterator kept for this prefix, else a free one (the one
// left longest ago), else null.
iteratorCache* freeSlot(session::state& s, const std::string& prefix) {
  iteratorCache* oldest = nullptr;
  for (iteratorCache& c : s.scanCaches) {
    if (c.inUse) continue;
    if (c.it && c.prefix == prefix) return &c;
    if (!oldest || c.lastUse < oldest->lastUse) oldest = &c;
  }
  return oldest;
}

iteratorCache& pick(session::state& s, iteratorCache& own, const std::string& prefix,
                    iteratorCache*& cached) {
  cached = s.transaction ? nullptr : freeSlot(s, prefix);
  if (!cached) {
    prepare(s, own, prefix);
    return own;
  }
  iteratorCache& c = *cached;
  const bool current = c.it && c.prefix == prefix && c.snapshot == s.snapshotHandle &&
                       (s.snapshotHandle ||
                        c.sequence == s.shared.store.db().GetLatestSequenceNumber());
  if (!current) prepare(s, c, prefix);
  c.inUse = true;
  c.lastUse = ++s.scanUses;
  return c;
}

}  // namespace

rocksdb::Status session::state::getInSnapshot(iteratorCache& cache, const std::string& prefix,
                                              const std::string& key, std::string& value) {
  if (!cache.it || cache.prefix != prefix || cache.snapshot != snapshotHandle)
    prepare(*this, cache, prefix);
  rocksdb::Iterator& it = *cache.it;
  const rocksdb::Slice wanted(key);
  if (it.Valid() && it.key().compare(wanted) < 0) {
    // Reads in key order find the next key one step on.
    it.Next();
    if (it.Valid() && it.key().compare(wanted) < 0) it.Seek(wanted);
  } else if (!(it.Valid() && it.key() == wanted)) {
    it.Seek(wanted);
  }
  if (it.Valid() && it.key() == wanted) {
    value.assign(it.value().data(), it.value().size());
    return rocksdb::Status::OK();
  }
  return it.status().ok() ? rocksdb::Status::NotFound() : it.status();
}

prefixScan::prefixScan(session::state& s, const std::string& prefixBytes)
    : m_session(s),
      prefix(pick(s, m_own, prefixBytes, m_cached).prefix),
      it(m_cached ? m_cached->it.get() : m_own.it.get()) {
  // Whatever this user does moves the iterator.
  if (m_cached) m_leftAfter.swap(m_cached->leftAfter);
}

void prefixScan::seekToLast() {
  const std::string end = keyspace::prefixEnd(prefix);
  it->SeekForPrev(end);
  if (it->Valid() && it->key().compare(end) >= 0) it->Prev();
}

prefixScan::~prefixScan() {
  if (m_cached) m_cached->inUse = false;
}

std::int16_t statusOf(const rocksdb::Status& s) {
  if (s.IsBusy() || s.IsTimedOut() || s.IsTryAgain()) return status::recordLocked;
  return status::ioError;
}

writeScope::writeScope(session::state& s, scopeKind kind) : m_session(s) {
  if (s.transaction) {
    if (kind != scopeKind::keepBulkPending) s.settleBulk();
    m_txn = s.transaction;
    m_txn->SetSavePoint();
  } else if (kind == scopeKind::plainBatch) {
    m_plain = &s.plainBatch;
    m_plain->Clear();
  } else {
    s.spare = s.shared.store.begin(s.spare);
    m_txn = s.spare;
    m_own = true;
  }
}

writeScope::~writeScope() {
  if (m_done) return;
  if (m_plain) {
    m_plain->Clear();
  } else if (m_own) {
    m_txn->Rollback();
  } else {
    m_txn->RollbackToSavePoint();
  }
  releaseValues();
}

rocksdb::Status writeScope::get(const rocksdb::Slice& key, std::string* value) {
  if (m_plain) return m_session.shared.store.db().Get(rocksdb::ReadOptions(), key, value);
  return m_txn->Get(rocksdb::ReadOptions(), key, value);
}

std::int16_t writeScope::holdValue(const rocksdb::Slice& entryKey, bool* freshOut) {
  const std::uint64_t key = valueLockKey(entryKey.data(), entryKey.size());
  bool fresh = false;
  if (!m_session.shared.values.take(key, &m_session, &fresh)) return status::recordLocked;
  if (fresh) m_values.push_back(key);
  if (freshOut) *freshOut = fresh;
  return status::ok;
}

void writeScope::releaseValues() {
  for (std::uint64_t key : m_values) m_session.shared.values.give(key, &m_session);
  m_values.clear();
}

// Writes that must reach the commit's batch without a RocksDB key lock go
// straight into the transaction's underlying batch: even the "untracked"
// writes of a pessimistic transaction lock their key until it ends, so two
// writers of one file would meet at its counters, and with a lock time-out
// of 0 the second one's update would fail. Nothing reads these entries back
// through the transaction; a rollback to a save point cuts them off with the
// rest of the batch.
namespace {
rocksdb::WriteBatch& unlockedBatch(rocksdb::Transaction& txn) {
  return *txn.GetWriteBatch()->GetWriteBatch();
}
}  // namespace

void session::state::highWaterPending(const std::shared_ptr<fileEntry>& file,
                                      std::uint32_t highest) {
  std::uint32_t& pending = pendingHighWater[file];
  pending = std::max(pending, highest);
}

void session::state::writePendingCounters() {
  rocksdb::WriteBatch& batch = unlockedBatch(*transaction);
  for (const auto& c : pendingCounts)
    if (c.second) batch.Merge(keyspace::countKey(c.first->id), keyspace::counterOperand(c.second));
  for (const auto& h : pendingHighWater)
    batch.Merge(keyspace::highWaterKey(h.first->id), keyspace::counterOperand(h.second));
}

void session::state::forgetPendingCounters() {
  pendingCounts.clear();
  pendingHighWater.clear();
}

rocksdb::WriteBatch& writeScope::batch() { return m_plain ? *m_plain : unlockedBatch(*m_txn); }

void writeScope::count(const std::shared_ptr<fileEntry>& file, std::int64_t delta,
                       std::uint32_t highest) {
  m_counts[file] += delta;
  if (!m_own && !m_plain) {
    // The client's transaction writes its counters at its commit.
    if (highest) m_highest[file] = std::max(m_highest[file], highest);
    return;
  }
  rocksdb::WriteBatch& batch = this->batch();
  if (delta) batch.Merge(keyspace::countKey(file->id), keyspace::counterOperand(delta));
  if (highest) batch.Merge(keyspace::highWaterKey(file->id), keyspace::counterOperand(highest));
}

rocksdb::Status writeScope::putNew(const rocksdb::Slice& key, const rocksdb::Slice& value) {
  // In the client's transaction its own later reads must find the key.
  if (!m_own && !m_plain) return putIndexed(key, value);
  return batch().Put(key, value);
}

rocksdb::Status writeScope::putIndexed(const rocksdb::Slice& key, const rocksdb::Slice& value) {
  if (m_plain) return m_plain->Put(key, value);
  return m_txn->GetWriteBatch()->Put(key, value);
}

rocksdb::Status writeScope::deleteIndexed(const rocksdb::Slice& key) {
  if (m_plain) return m_plain->Delete(key);
  return m_txn->GetWriteBatch()->Delete(key);
}

void countAdditions(const std::map<std::shared_ptr<fileEntry>, std::int64_t>& counts, int sign) {
  for (const auto& c : counts)
    if (c.second > 0) c.first->records += sign * c.second;
}

void countRemovals(const std::map<std::shared_ptr<fileEntry>, std::int64_t>& counts,
                   storage& store) {
  std::uint64_t removed = 0;
  for (const auto& c : counts) {
    if (c.second >= 0) continue;
    c.first->records += c.second;
    removed += static_cast<std::uint64_t>(-c.second);
  }
  if (removed) store.removed(removed);
}

std::int16_t writeScope::commit() {
  if (m_own || m_plain) {
    // A reader must never count fewer records than it can read: additions
    // are counted before they can be read, removals once they are done.
    countAdditions(m_counts, 1);
    rocksdb::Status s;
    if (m_plain) {
      // Every key in the batch is either new or guarded by the engine's own
      // locks (see scopeKind::plainBatch): RocksDB's checks would find
      // nothing.
      rocksdb::TransactionDBWriteOptimizations unlocked;
      unlocked.skip_concurrency_control = true;
      unlocked.skip_duplicate_key_check = true;
      s = m_session.shared.store.db().Write(m_session.shared.store.writeOptions(), unlocked,
                                            m_plain);
      m_plain->Clear();
    } else {
      s = m_txn->Commit();
    }
    if (!s.ok()) {
      countAdditions(m_counts, -1);
      return statusOf(s);
    }
    countRemovals(m_counts, m_session.shared.store);
    releaseValues();
  } else {
    m_txn->PopSavePoint();
    // The values stay locked until the client's transaction ends.
    auto& held = m_session.transactionValues;
    held.insert(held.end(), m_values.begin(), m_values.end());
    m_values.clear();
    for (const auto& c : m_counts) m_session.recordCounted(c.first, c.second);
    for (const auto& h : m_highest) m_session.highWaterPending(h.first, h.second);
  }
  m_done = true;
  return status::ok;
}

}  // namespace qlm::db::engine::core
