/*
 * Spreads the locks over 64 stripes, each a hash table with its own mutex. A public call mixes the
 * key, picks the stripe from the top bits, locks that mutex and does its whole look-up or change
 * under it. The stripe's own methods take no mutex and rely on the caller holding it. Owner
 * pointers are only compared, not followed.
 */
#include "qlm/db/engine/core/lock_table.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace qlm::db::engine::core {

std::uint64_t valueLockKey(const char* entry, std::size_t size) {
  return std::hash<std::string_view>()(std::string_view(entry, size));
}

namespace {

// A table emptied of a large write's locks gives its memory back.
constexpr std::size_t smallestSlots = 16, keptSlots = 1024;

}  // namespace

std::size_t lockTable::stripe::home(std::uint64_t key) const {
  // The left shift drops the six bits that chose the stripe, as they are equal for all keys here.
  // With 16 slots m_bits is 4 and the top four remaining bits give 0 to 15. An empty table would
  // shift by 64, which is undefined, so callers make sure there are slots first.
  return static_cast<std::size_t>((mixed(key) << stripeBits) >> (64 - m_bits));
}

const lockTable::slot* lockTable::stripe::find(std::uint64_t key) const {
  if (m_slots.empty()) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    const slot& at = m_slots[i];
    // A free slot ends the run; the table is at most half full, so the loop meets one.
    if (!at.owner) return nullptr;
    if (at.key == key) return &at;
  }
}

lockTable::slot* lockTable::stripe::find(std::uint64_t key) {
  return const_cast<slot*>(static_cast<const stripe&>(*this).find(key));
}

void lockTable::stripe::grow() {
  std::vector<slot> old(std::max(smallestSlots, m_slots.size() * 2), slot{0, nullptr, false});
  old.swap(m_slots);
  m_bits = 0;
  while ((std::size_t{1} << m_bits) < m_slots.size()) ++m_bits;
  const std::size_t mask = m_slots.size() - 1;
  for (const slot& moved : old) {
    if (!moved.owner) continue;
    std::size_t i = home(moved.key);
    while (m_slots[i].owner) i = (i + 1) & mask;
    m_slots[i] = moved;
  }
}

lockTable::slot& lockTable::stripe::insert(std::uint64_t key, const void* owner,
                                           bool againstReads, bool& added) {
  // Checked before the search: with 8 of 16 slots used, 18 > 16 doubles the table to 32. Growth
  // moves the slots, so earlier references to them no longer hold.
  if ((m_used + 1) * 2 > m_slots.size()) grow();
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = home(key);
  for (; m_slots[i].owner; i = (i + 1) & mask) {
    if (m_slots[i].key == key) {
      added = false;
      return m_slots[i];
    }
  }
  m_slots[i] = slot{key, owner, againstReads};
  ++m_used;
  added = true;
  return m_slots[i];
}

void lockTable::stripe::erase(slot& at) {
  // Linear probing without tombstones: every later slot of the same run
  // whose home does not lie between the hole and itself moves into the hole,
  // so that each key stays reachable from its home.
  const std::size_t mask = m_slots.size() - 1;
  std::size_t hole = static_cast<std::size_t>(&at - m_slots.data());
  for (std::size_t next = (hole + 1) & mask; m_slots[next].owner; next = (next + 1) & mask) {
    const std::size_t k = home(m_slots[next].key);
    // The second form is for a run that wraps: with the hole at 14 and next at 1, home 15 stays,
    // while home 13 moves into the hole.
    const bool staysReachable = hole < next ? (hole < k && k <= next) : (hole < k || k <= next);
    if (staysReachable) continue;
    m_slots[hole] = m_slots[next];
    hole = next;
  }
  m_slots[hole].owner = nullptr;
  if (--m_used == 0 && m_slots.size() > keptSlots) {
    m_slots = std::vector<slot>();
    m_bits = 0;
  }
}

bool lockTable::heldByOther(std::uint64_t key, const void* owner) const {
  const stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  const slot* at = s.find(key);
  return at && at->owner != owner;
}

bool lockTable::heldAgainstReadsByOther(std::uint64_t key, const void* owner) const {
  const stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  const slot* at = s.find(key);
  return at && at->owner != owner && at->againstReads;
}

bool lockTable::take(std::uint64_t key, const void* owner, bool* fresh, bool writersOnly) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  bool added = false;
  const slot& at = s.insert(key, owner, !writersOnly, added);
  if (fresh) *fresh = added;
  // A refused call leaves the holder's slot unchanged. A repeated take by the same owner succeeds
  // without counting, so one give frees the lock.
  return added || at.owner == owner;
}

void lockTable::holdAgainstReads(std::uint64_t key, const void* owner, bool against) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  slot* at = s.find(key);
  if (at && at->owner == owner) at->againstReads = against;
}

void lockTable::give(std::uint64_t key, const void* owner) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  slot* at = s.find(key);
  if (at && at->owner == owner) s.erase(*at);
}

}  // namespace qlm::db::engine::core
