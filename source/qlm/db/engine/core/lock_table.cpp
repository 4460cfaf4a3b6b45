#include "qlm/db/engine/core/lock_table.h"

#include <functional>
#include <string_view>

namespace qlm::db::engine::core {

std::uint64_t valueLockKey(const char* entry, std::size_t size) {
  return std::hash<std::string_view>()(std::string_view(entry, size));
}

bool lockTable::heldByOther(std::uint64_t key, const void* owner) const {
  const stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  return it != s.owners.end() && it->second.owner != owner;
}

bool lockTable::heldAgainstReadsByOther(std::uint64_t key, const void* owner) const {
  const stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  return it != s.owners.end() && it->second.owner != owner && it->second.againstReads;
}

bool lockTable::take(std::uint64_t key, const void* owner, bool* fresh, bool writersOnly) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto result = s.owners.emplace(key, holder{owner, !writersOnly});
  if (fresh) *fresh = result.second;
  return result.second || result.first->second.owner == owner;
}

void lockTable::holdAgainstReads(std::uint64_t key, const void* owner, bool against) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  if (it != s.owners.end() && it->second.owner == owner) it->second.againstReads = against;
}

void lockTable::give(std::uint64_t key, const void* owner) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  if (it != s.owners.end() && it->second.owner == owner) s.owners.erase(it);
}

}  // namespace qlm::db::engine::core
