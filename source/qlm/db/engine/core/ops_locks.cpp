// Record locks: which reads lock what, how long, and unlock.
//
// A lock bias on a read (100 or 200: the record while it is the cursor's
// current one; 300 or 400: until unlocked) or, without one, the bias of the
// client's transaction decides. Records written in a transaction stay
// locked until it ends. Nothing waits: the wait biases act as their no-wait
// twins. Snapshot reads neither take nor honour locks.

#include "qlm/db/engine/core/session_state.h"

namespace qlm {
namespace db {
namespace engine {
namespace core {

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

bool session::state::hold(std::uint64_t key) {
  unsigned& reasons = holds[key];
  if (reasons == 0 && !shared.locks.take(key, this)) {
    holds.erase(key);
    return false;
  }
  ++reasons;
  return true;
}

void session::state::release(std::uint64_t key) {
  auto it = holds.find(key);
  if (it == holds.end()) return;
  if (--it->second == 0) {
    shared.locks.give(key, this);
    holds.erase(it);
  }
}

void session::state::holdForTransaction(std::uint64_t key) {
  if (hold(key)) transactionHolds.push_back(key);
}

void session::state::endTransactionLocks() {
  for (std::uint64_t key : transactionHolds) release(key);
  transactionHolds.clear();
  for (std::uint64_t key : transactionValues) shared.values.give(key, this);
  transactionValues.clear();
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
    const std::uint64_t key = file | keyspace::readLittle32(call.data.data());
    if (multipleHolds.erase(key)) release(key);
  } else if (call.keyNumber == unlockAllMultiple) {
    for (auto it = multipleHolds.begin(); it != multipleHolds.end();) {
      if ((*it & 0xFFFFFFFF00000000ull) == file) {
        release(*it);
        it = multipleHolds.erase(it);
      } else {
        ++it;
      }
    }
  } else if (c->singleLock) {
    release(c->singleLock);
    c->singleLock = 0;
  }
}

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm
