#include "qlm/db/engine/server/freed_memory_return.h"

#include <malloc.h>

namespace qlm::db::engine::server {

namespace {

// Under AddressSanitizer the sanitizer's allocator serves every block, and
// glibc's arenas stay unused until a trim sets them up lazily: two
// connections trimming for the first time at once then walk half-made bins
// and crash. There is nothing of ours in those arenas to give back anyway.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool allocatorIsGlibc = false;
#else
constexpr bool allocatorIsGlibc = true;
#endif

}  // namespace

void freedMemoryReturn::returnIfLarge() {
  // The trim walks every arena's free blocks, and a connection that keeps
  // to small calls frees nothing worth it.
  if (allocatorIsGlibc && m_bytesSinceIdle > m_largeBytes) ::malloc_trim(0);
  m_bytesSinceIdle = 0;
}

}  // namespace qlm::db::engine::server
