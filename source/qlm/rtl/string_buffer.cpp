/*
 * Hands out slots from a list of chunks by advancing one cursor, the chunk index and the offset in
 * it. The two getPtr methods go through take(), which skips chunks too full for the request and
 * calls resize() once when none is left. The bytes skipped count into the position, which
 * therefore equals the pool's size once the last chunk is passed.
 */
#include "qlm/rtl/string_buffer.h"

#include <limits>
#include <new>

namespace qlm::rtl {
namespace {

const std::size_t growthStep = 8192;
// Half the range, so that adding a step in roundUp() cannot wrap around.
const std::size_t sizeLimit = std::numeric_limits<std::size_t>::max() / 2;

std::size_t roundUp(std::size_t value, std::size_t step)
{
  return (value + step - 1) / step * step;
}

}  // namespace

stringBuffer::stringBuffer(std::size_t initialSize)
{
  alloc(initialSize);
}

stringBuffer::~stringBuffer() = default;

void stringBuffer::clear()
{
  m_current = 0;
  m_offset = 0;
  m_position = 0;
}

std::size_t stringBuffer::alloc(std::size_t size)
{
  // The old chunks go first, so a failed allocation leaves an empty pool.
  m_chunks.clear();
  m_size = 0;
  clear();
  if (size > 0)
    addChunk(size);
  return m_size;
}

std::size_t stringBuffer::resize(std::size_t size)
{
  if (size <= sizeLimit) {
    const std::size_t target = roundUp(size, growthStep);
    if (target > m_size)
      addChunk(target - m_size);
  }
  return m_size;
}

bool stringBuffer::addChunk(std::size_t bytes)
{
  chunk added{std::unique_ptr<char[]>(new (std::nothrow) char[bytes]), bytes};
  if (!added.data)
    return false;
  m_chunks.push_back(std::move(added));
  m_size += bytes;
  return true;
}

char* stringBuffer::take(std::size_t bytes, std::size_t alignment)
{
  if (bytes > sizeLimit)
    throw std::bad_alloc();
  // With 80 of 100 bytes used, a request for 50 passes the chunk at position 100 and resize(151)
  // adds 8092 bytes, which the second round uses.
  for (bool grown = false;; grown = true) {
    // After clear() the chunks are used again in order.
    for (; m_current < m_chunks.size(); ++m_current, m_offset = 0) {
      const chunk& c = m_chunks[m_current];
      const std::size_t start = roundUp(m_offset, alignment);
      if (start <= c.size && bytes <= c.size - start) {
        m_position += start - m_offset + bytes;
        m_offset = start + bytes;
        return c.data.get() + start;
      }
      m_position += c.size - m_offset;
    }
    // Every chunk is passed, so position equals size here: the new chunk
    // takes the pool to the next step beyond the request.
    if (grown || resize(m_position + bytes + alignment) == m_position)
      throw std::bad_alloc();
  }
}

char* stringBuffer::getPtrA(std::size_t n)
{
  char* slot = take(n, 1);
  m_lastLength = n;
  return slot;
}

wchar_t* stringBuffer::getPtrW(std::size_t n)
{
  // Tested before the multiplication below, which could otherwise wrap to a small byte count.
  if (n > sizeLimit / sizeof(wchar_t))
    throw std::bad_alloc();
  wchar_t* slot = reinterpret_cast<wchar_t*>(take(n * sizeof(wchar_t), alignof(wchar_t)));
  m_lastLength = n;
  return slot;
}

}  // namespace qlm::rtl
