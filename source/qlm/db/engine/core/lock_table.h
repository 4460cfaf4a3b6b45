#ifndef QLM_DB_ENGINE_CORE_LOCK_TABLE_H
#define QLM_DB_ENGINE_CORE_LOCK_TABLE_H

// Locks of all sessions on records, keyed by (file id, record id), or on
// unique key values, keyed by a hash of the index entry (valueLockKey).
//
// A lock has one owner, a session; what it holds a lock for (a read with a
// lock bias, a write in its transaction) is the session's own business: it
// takes the lock once and gives it back once. Nobody ever waits: a lock
// another session holds is refused at once.
//
// A lock is held against readers too, unless its owner holds it only for a
// write under way outside a transaction: that lock keeps writers apart,
// while a plain read goes on reading the last committed image.
//
// Thread-safe; the table is shared by every session of an engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace qlm::db::engine::core {

// One record of one file, as the lock table knows it.
constexpr std::uint64_t lockKey(std::uint32_t file, std::uint32_t record) {
  return (static_cast<std::uint64_t>(file) << 32) | record;
}

// The lock of a unique key value: its index entry (index prefix and
// normalised value), hashed. Two values that share a hash only make each
// other's writers meet a lock, never wrong data.
std::uint64_t valueLockKey(const char* entry, std::size_t size);

class lockTable {
public:
  // Whether the record is locked by a session other than `owner`.
  bool heldByOther(std::uint64_t key, const void* owner) const;
  // The same, for a read without a lock: only locks held against readers.
  bool heldAgainstReadsByOther(std::uint64_t key, const void* owner) const;
  // Takes the lock for `owner`; false when another session holds it.
  // `fresh` tells whether `owner` did not hold it before. A new lock is held
  // against readers unless `writersOnly`.
  bool take(std::uint64_t key, const void* owner, bool* fresh = nullptr,
            bool writersOnly = false);
  // Whether a lock `owner` holds is held against readers from now on.
  void holdAgainstReads(std::uint64_t key, const void* owner, bool against);
  // Gives back a lock `owner` holds.
  void give(std::uint64_t key, const void* owner);

private:
  struct holder {
    const void* owner;
    bool againstReads;
  };
  struct stripe {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, holder> owners;
  };
  stripe& stripeOf(std::uint64_t key) { return m_stripes[(key * 0x9E3779B97F4A7C15ull) >> 58]; }
  const stripe& stripeOf(std::uint64_t key) const {
    return m_stripes[(key * 0x9E3779B97F4A7C15ull) >> 58];
  }
  std::array<stripe, 64> m_stripes;
};

}  // namespace qlm::db::engine::core

#endif
