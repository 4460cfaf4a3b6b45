#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_BULK_INSERT_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_BULK_INSERT_H

// bulkInsert: the batch a table handle collects in bulk mode and sends with
// the insert-extended operation (40). The batch buffer is the operation's
// data buffer, little-endian:
//
//   offset 0   u16  number of records that follow (written just before a send;
//                   the engine answers the number it inserted here)
//   offset 2   u16  length of the first record image, then the image
//   ...             further records, each a u16 length and the image
//
// The buffer starts at 64535 bytes and grows in steps of 64535 bytes up to
// the maximum size given to beginBulkInsert. A record is only ever written
// when it fits: append() never writes past the buffer.
//
// Ownership: a table handle owns its batch (null outside bulk mode); the
// batch owns its buffer. Not thread safe; used with its table handle.

#include <cstdint>

namespace qlm::db::protocol::nubo::client {

class bulkInsert {
public:
  static const std::uint32_t bufferStep = 64535;
  // Records one batch may hold; the next one causes a send first.
  static const int maxRecords = 65532;
  // Bytes before the first record (the record count).
  static const std::uint32_t headerSize = 2;
  // Bytes before each record image (its length).
  static const std::uint32_t lengthSize = 2;

  explicit bulkInsert(int maximumSize);
  ~bulkInsert();
  bulkInsert(const bulkInsert&) = delete;
  bulkInsert& operator=(const bulkInsert&) = delete;

  // False when the buffer could not be allocated.
  bool valid() const { return m_buffer != nullptr; }

  unsigned char* buffer() const { return m_buffer; }
  int count() const { return m_count; }
  std::uint32_t capacity() const { return m_capacity; }
  int maximumSize() const { return m_maximumSize; }
  // Bytes in use, the count included: the data length of a send.
  std::uint32_t used() const { return static_cast<std::uint32_t>(m_writePos - m_buffer); }

  bool isFull() const { return m_count >= maxRecords; }
  // Whether a record of length bytes fits behind the records held now.
  bool fits(std::uint32_t length) const { return used() + lengthSize + length <= m_capacity; }
  // Whether it would fit into the largest buffer the batch may grow to, empty.
  bool canEverHold(std::uint32_t length) const;
  // Grows the buffer by one step when the maximum size allows it; keeps the
  // records. False when it may not or cannot grow.
  bool grow();

  // Appends one record image; false (nothing written) when it does not fit.
  bool append(const void* image, std::uint32_t length);
  // Writes the record count at offset 0 before a send.
  void prepareSend();
  // The number the engine answered at offset 0.
  std::uint16_t answeredCount() const;
  // Forgets the records after a successful automatic send.
  void rewind();

private:
  unsigned char* m_buffer;
  unsigned char* m_writePos;
  int m_count;
  std::uint32_t m_capacity;
  int m_maximumSize;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
