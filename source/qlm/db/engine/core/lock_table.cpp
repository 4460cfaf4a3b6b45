#include "qlm/db/engine/core/lock_table.h"

namespace qlm {
namespace db {
namespace engine {
namespace core {

bool lockTable::heldByOther(std::uint64_t key, const void* owner) const {
  const stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  return it != s.owners.end() && it->second != owner;
}

bool lockTable::take(std::uint64_t key, const void* owner) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto result = s.owners.emplace(key, owner);
  return result.second || result.first->second == owner;
}

void lockTable::give(std::uint64_t key, const void* owner) {
  stripe& s = stripeOf(key);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.owners.find(key);
  if (it != s.owners.end() && it->second == owner) s.owners.erase(it);
}

}  // namespace core
}  // namespace engine
}  // namespace db
}  // namespace qlm
