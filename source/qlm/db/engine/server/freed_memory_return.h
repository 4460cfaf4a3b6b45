#ifndef QLM_DB_ENGINE_SERVER_FREED_MEMORY_RETURN_H
#define QLM_DB_ENGINE_SERVER_FREED_MEMORY_RETURN_H

// Gives back to the system the memory a connection's large calls freed
// inside the allocator's arenas, where it would otherwise stay for good
// (see keepArenasSmall in main.cpp for the arenas' own limits). A
// connection that moved more bytes than a kept buffer holds since it last
// went idle trims the allocator when it goes idle again, and when it ends.
// One per connection, used by its thread alone.

#include <cstddef>

namespace qlm::db::engine::server {

class freedMemoryReturn {
public:
  explicit freedMemoryReturn(std::size_t largeBytes) : m_largeBytes(largeBytes) {}
  freedMemoryReturn(const freedMemoryReturn&) = delete;
  freedMemoryReturn& operator=(const freedMemoryReturn&) = delete;
  // Declared before what the connection allocates, so that this runs after
  // all of it is freed.
  ~freedMemoryReturn() { returnIfLarge(); }

  // A call's request and reply bytes.
  void count(std::size_t bytes) { m_bytesSinceIdle += bytes; }

  // The connection went idle and let go of its own large buffers.
  void returnIfLarge();

private:
  const std::size_t m_largeBytes;
  std::size_t m_bytesSinceIdle = 0;
};

}  // namespace qlm::db::engine::server

#endif
