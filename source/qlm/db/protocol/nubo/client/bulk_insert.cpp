/*
 * Packs records back to back into one heap buffer and keeps the write position as a pointer into
 * it, from which the bytes in use are derived. The caller appends, growing the buffer when a
 * record does not fit, then stamps the count with prepareSend, sends, reads the answer and rewinds
 * for the next batch.
 */
#include "qlm/db/protocol/nubo/client/bulk_insert.h"

#include <cstdlib>
#include <cstring>

namespace qlm::db::protocol::nubo::client {

namespace {
// A record length travels in 16 bits.
const std::uint32_t maxImageLength = 0xFFFF;
}  // namespace

bulkInsert::bulkInsert(int maximumSize)
    : m_buffer(static_cast<unsigned char*>(std::malloc(bufferStep))),
      m_writePos(nullptr),
      m_count(0),
      m_capacity(bufferStep),
      m_maximumSize(maximumSize) {
  // Zero capacity makes fits() false for ordinary lengths when there is no buffer.
  if (m_buffer == nullptr) m_capacity = 0;
  m_writePos = m_buffer != nullptr ? m_buffer + headerSize : nullptr;
}

bulkInsert::~bulkInsert() { std::free(m_buffer); }

bool bulkInsert::canEverHold(std::uint32_t length) const {
  if (length > maxImageLength) return false;
  std::uint64_t largest = m_capacity;
  // A maximum of 200000 gives 64535, 129070, then 193605; a maximum below two steps leaves the
  // current capacity.
  while (largest + bufferStep <= static_cast<std::uint64_t>(m_maximumSize > 0 ? m_maximumSize : 0))
    largest += bufferStep;
  return headerSize + lengthSize + static_cast<std::uint64_t>(length) <= largest;
}

bool bulkInsert::grow() {
  if (m_buffer == nullptr) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(m_capacity) + bufferStep;
  if (m_maximumSize <= 0 || size > static_cast<std::uint64_t>(m_maximumSize)) return false;
  // Read before the buffer is replaced, since used() subtracts m_buffer from m_writePos.
  const std::uint32_t inUse = used();
  unsigned char* bigger = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (bigger == nullptr) return false;
  std::memcpy(bigger, m_buffer, inUse);
  std::free(m_buffer);
  m_buffer = bigger;
  m_writePos = bigger + inUse;
  m_capacity = static_cast<std::uint32_t>(size);
  return true;
}

bool bulkInsert::append(const void* image, std::uint32_t length) {
  // The length limit comes before fits(), whose 32-bit sum could wrap: 2 + 2 + 0xFFFFFFFF gives 3.
  if (m_buffer == nullptr || length > maxImageLength || !fits(length) || isFull()) return false;
  const std::uint16_t n = static_cast<std::uint16_t>(length);
  m_writePos[0] = static_cast<unsigned char>(n & 0xFF);
  m_writePos[1] = static_cast<unsigned char>(n >> 8);
  if (length != 0) std::memcpy(m_writePos + lengthSize, image, length);
  m_writePos += lengthSize + length;
  ++m_count;
  return true;
}

void bulkInsert::prepareSend() {
  if (m_buffer == nullptr) return;
  // Cannot truncate, as append stops at maxRecords, 65532.
  const std::uint16_t n = static_cast<std::uint16_t>(m_count);
  m_buffer[0] = static_cast<unsigned char>(n & 0xFF);
  m_buffer[1] = static_cast<unsigned char>(n >> 8);
}

// Until the engine answers, these bytes still hold the count prepareSend wrote.
std::uint16_t bulkInsert::answeredCount() const {
  if (m_buffer == nullptr) return 0;
  return static_cast<std::uint16_t>(m_buffer[0] | (m_buffer[1] << 8));
}

// Keeps the grown capacity for the next batch.
void bulkInsert::rewind() {
  if (m_buffer == nullptr) return;
  m_writePos = m_buffer + headerSize;
  m_count = 0;
}

}  // namespace qlm::db::protocol::nubo::client
