#ifndef QLM_RTL_STRING_BUFFER_H
#define QLM_RTL_STRING_BUFFER_H

// A scratch pool for short-lived texts, such as the converted field values a
// table hands out until its next record read. Slots are taken one after the
// other and forgotten all at once by clear(); nothing is allocated per slot
// while the pool is large enough.
//
// The pool owns its memory. It is kept in chunks: when a slot does not fit,
// a new chunk is added (growing the pool's size to the next multiple of
// 8192 bytes), and no chunk ever moves, so every slot stays valid until
// clear() or the pool's destruction, however much the pool grows after it.
// clear() keeps the chunks for reuse; the pool never shrinks.
//
// Not thread safe: a pool belongs to one table and so to one thread at a
// time.

#include <cstddef>
#include <memory>
#include <vector>

namespace qlm::rtl {

class stringBuffer {
 public:
  // A pool of initialSize bytes (0 when they cannot be allocated).
  explicit stringBuffer(std::size_t initialSize);
  ~stringBuffer();
  stringBuffer(const stringBuffer&) = delete;
  stringBuffer& operator=(const stringBuffer&) = delete;

  // Forgets every slot handed out; the memory stays.
  void clear();

  // Drops all memory and slots, then allocates one chunk of size bytes.
  // Returns the new size (0 when it cannot be allocated).
  std::size_t alloc(std::size_t size);

  // Makes the pool at least size bytes, rounded up to a multiple of 8192,
  // by adding a chunk; slots already handed out keep their place. Returns
  // the size, unchanged when the memory cannot be allocated.
  std::size_t resize(std::size_t size);

  // A slot of n bytes, or of n wide characters (aligned for wchar_t).
  // Throws std::bad_alloc when the pool cannot grow to hold it.
  char* getPtrA(std::size_t n);
  wchar_t* getPtrW(std::size_t n);

  std::size_t size() const { return m_size; }
  // Bytes taken since clear(), counting the unused ends of chunks passed.
  std::size_t position() const { return m_position; }
  // Length of the last slot, in the unit it was asked for.
  std::size_t lastLength() const { return m_lastLength; }

 private:
  struct chunk {
    std::unique_ptr<char[]> data;
    std::size_t size;
  };

  char* take(std::size_t bytes, std::size_t alignment);
  bool addChunk(std::size_t bytes);

  std::vector<chunk> m_chunks;
  std::size_t m_current = 0;  // chunk that slots are taken from
  std::size_t m_offset = 0;   // bytes taken from that chunk
  std::size_t m_size = 0;
  std::size_t m_position = 0;
  std::size_t m_lastLength = 0;
};

}  // namespace qlm::rtl

#endif
