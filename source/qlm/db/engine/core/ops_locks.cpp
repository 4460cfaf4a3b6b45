// Record locks: which reads lock what, how long, and unlock.
//
// A lock bias on a read (100 or 200: the record while it is the cursor's
// current one; 300 or 400: until unlocked) or, without one, the bias of the
// client's transaction decides. Records a transaction updated or deleted
// stay locked until it ends; those it inserted need no lock, since nobody
// else can reach them before the commit. Nothing waits: the wait biases act
// as their no-wait twins. Snapshot reads neither take nor honour locks. A read that takes no
// lock honours the locks of transactions and of lock biases, but not the
// short lock of another client's write under way outside a transaction: it
// reads the last committed image, as if it came a moment before the write.

#include "qlm/db/engine/core/session_state.h"

namespace qlm::db::engine::core {

namespace {

readLock lockOfBias(int bias) {
  switch (bias % 1000) {
    case 100:
    case 200:
      return readLock::single;
    case 300:
    case 400:
      return readLock::multiple;
    default:
      return readLock::none;
  }
}

constexpr int unlockByBookmark = -1, unlockAllMultiple = -2;

}  // namespace

readLock session::state::lockModeOf(const request& call) const {
  if (snapshotHandle) return readLock::none;
  const int bias = call.operation - call.operation % 100;
  if (bias) return lockOfBias(bias);
  return transaction ? lockOfBias(transactionBias) : readLock::none;
}

bool session::state::hold(std::uint64_t key, bool forWrite) {
  holdReasons& reasons = holds[key];
  if (reasons.all == 0) {
    if (!shared.locks.take(key, this, nullptr, forWrite)) {
      holds.erase(key);
      return false;
    }
  } else if (!forWrite && reasons.all == reasons.writes) {
    shared.locks.holdAgainstReads(key, this, true);
  }
  ++reasons.all;
  if (forWrite) ++reasons.writes;
  return true;
}

void session::state::release(std::uint64_t key, bool forWrite) {
  auto it = holds.find(key);
  if (it == holds.end()) return;
  holdReasons& reasons = it->second;
  --reasons.all;
  if (forWrite) --reasons.writes;
  if (reasons.all == 0) {
    shared.locks.give(key, this);
    holds.erase(it);
  } else if (!forWrite && reasons.all == reasons.writes) {
    shared.locks.holdAgainstReads(key, this, false);
  }
}

bool session::state::holdForTransaction(std::uint64_t key) {
  // Once per record and transaction, however often it is read or written.
  if (transactionHolds.count(key)) return true;
  if (!hold(key)) return false;
  transactionHolds.insert(key);
  return true;
}

void session::state::insertedInTransaction(std::uint32_t file, std::uint32_t first,
                                           std::uint32_t count) {
  if (!transactionInserts.empty()) {
    insertedRun& last = transactionInserts.back();
    if (last.file == file && std::uint64_t(last.first) + last.count == first) {
      last.count += count;
      return;
    }
  }
  transactionInserts.push_back({file, first, count});
}

bool session::state::insertedByTransaction(std::uint32_t file, std::uint32_t record) const {
  for (const insertedRun& run : transactionInserts)
    if (run.file == file && record >= run.first && record - run.first < run.count) return true;
  return false;
}

void session::state::joinWriters(const std::shared_ptr<fileEntry>& file) {
  if (!transaction || !transactionFiles.insert(file).second) return;
  std::lock_guard<std::mutex> lock(file->openMutex);
  file->transactionWriters.insert(this);
}

std::int16_t session::state::lockForRead(cursor& c, std::uint32_t cursorId, std::uint64_t key,
                                         readLock mode) {
  if (mode == readLock::multiple) {
    if (transaction) return holdForTransaction(key) ? status::ok : status::recordLocked;
    if (multipleHolds.count({cursorId, key})) return status::ok;
    if (!hold(key)) return status::recordLocked;
    multipleHolds.emplace(cursorId, key);
    return status::ok;
  }
  if (mode == readLock::single) {
    // The cursor's lock moves to this record once the read succeeds (land).
    if (c.singleLock == key) return status::ok;
    return hold(key) ? status::ok : status::recordLocked;
  }
  return shared.locks.heldAgainstReadsByOther(key, this) ? status::recordLocked : status::ok;
}

void session::state::releaseMultiple(std::uint32_t cursorId) {
  auto it = multipleHolds.lower_bound({cursorId, 0});
  while (it != multipleHolds.end() && it->first == cursorId) {
    release(it->second);
    it = multipleHolds.erase(it);
  }
}

void session::state::releaseMultiple(std::uint32_t cursorId, std::uint64_t key) {
  if (multipleHolds.erase({cursorId, key})) release(key);
}

void session::state::forgetTransactionVersions() {
  for (auto& entry : cursors) {
    cursor& c = entry.second;
    if (!c.hasRecord || !(transactionHolds.count(lockKey(c.file->id, c.record)) ||
                          insertedByTransaction(c.file->id, c.record)))
      continue;
    // Nobody else could write the record while the transaction held it:
    // what is stored is what the cursor had before the transaction.
    std::string key, value;
    keyspace::recordKey(key, c.file->id, c.record);
    const rocksdb::Status st = shared.store.db().Get(rocksdb::ReadOptions(), key, &value);
    if (st.ok() && value.size() >= 4) {
      c.version = keyspace::readLittle32(value.data());
    } else if (st.IsNotFound()) {
      c.hasRecord = false;  // it was inserted by the transaction
    }
  }
}

void session::state::endTransactionLocks() {
  for (std::uint64_t key : transactionHolds) release(key);
  transactionHolds.clear();
  transactionInserts.clear();
  for (std::uint64_t key : transactionValues) shared.values.give(key, this);
  transactionValues.clear();
  for (const auto& file : transactionFiles) {
    std::lock_guard<std::mutex> lock(file->openMutex);
    file->transactionWriters.erase(this);
  }
  transactionFiles.clear();
  for (auto& c : cursors) {
    if (c.second.singleLock) {
      release(c.second.singleLock);
      c.second.singleLock = 0;
    }
  }
}

void session::state::writtenOutside(cursor& c, std::uint64_t key) {
  if (c.singleLock == key) {
    release(key);
    c.singleLock = 0;
  }
}

void session::state::unlock(const request& call, reply& out) {
  cursor* c = cursorOf(call, out);
  if (!c) return;
  const std::uint64_t file = static_cast<std::uint64_t>(c->file->id) << 32;
  if (call.keyNumber == unlockByBookmark) {
    if (call.data.size() < 4) {
      out.status = status::dataBufferTooShort;
      return;
    }
    releaseMultiple(call.cursorId, file | keyspace::readLittle32(call.data.data()));
  } else if (call.keyNumber == unlockAllMultiple) {
    releaseMultiple(call.cursorId);
  } else if (c->singleLock) {
    release(c->singleLock);
    c->singleLock = 0;
  }
}

}  // namespace qlm::db::engine::core
