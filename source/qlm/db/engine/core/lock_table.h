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
#include <vector>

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
  // One stripe's locks in an open-addressing table: a write of many records
  // takes and gives back a lock per record or value, and a node-based map
  // spent more on allocating and finding its nodes than the locks are worth.
  struct slot {
    std::uint64_t key;
    const void* owner;  // null: the slot is free
    bool againstReads;
  };
  class stripe {
  public:
    mutable std::mutex mutex;
    slot* find(std::uint64_t key);
    const slot* find(std::uint64_t key) const;
    // The key's slot, filled with `owner` when it was free; `added` tells which.
    slot& insert(std::uint64_t key, const void* owner, bool againstReads, bool& added);
    void erase(slot& at);

  private:
    std::size_t home(std::uint64_t key) const;
    void grow();
    std::vector<slot> m_slots;  // a power of two long, at most half full
    std::size_t m_used = 0;
    unsigned m_bits = 0;
  };
  static std::uint64_t mixed(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  // The top bits of the mixed key pick the stripe, the bits below them the
  // slot within it.
  static constexpr unsigned stripeBits = 6;
  stripe& stripeOf(std::uint64_t key) { return m_stripes[mixed(key) >> (64 - stripeBits)]; }
  const stripe& stripeOf(std::uint64_t key) const {
    return m_stripes[mixed(key) >> (64 - stripeBits)];
  }
  std::array<stripe, std::size_t{1} << stripeBits> m_stripes;
};

}  // namespace qlm::db::engine::core

#endif
