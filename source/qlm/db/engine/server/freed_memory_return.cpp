#include "qlm/db/engine/server/freed_memory_return.h"

#include <malloc.h>

namespace qlm::db::engine::server {

void freedMemoryReturn::returnIfLarge() {
  // The trim walks every arena's free blocks, and a connection that keeps
  // to small calls frees nothing worth it.
  if (m_bytesSinceIdle > m_largeBytes) ::malloc_trim(0);
  m_bytesSinceIdle = 0;
}

}  // namespace qlm::db::engine::server
