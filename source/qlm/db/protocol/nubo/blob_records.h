#ifndef QLM_DB_PROTOCOL_NUBO_BLOB_RECORDS_H
#define QLM_DB_PROTOCOL_NUBO_BLOB_RECORDS_H

// The records that carry blob values (myText, myBlob) beside a record image.
//
// A write sends each blob value of the row with operation 92 as one `blob`
// record: its size, the field's index and the address of its first byte in
// the sender's memory. After a read, operation 93 hands back the address of a
// `blobHeader` that the engine library owns; behind its `nextBlob` lie the
// received records of every row, each laid out as `receivedBlobLayout` says.
//
// The 32-bit layout held 4-byte addresses; here an address takes 8 bytes
// (one native pointer), so `blob` and `blobHeader` are 14 bytes each. The
// received records hold no address and keep their 32-bit layout.
//
// Ownership: a `blob` points at memory its sender owns until the write ends;
// a header and its records belong to the engine library, which keeps them
// until the next operation of the same position block. Plain data: no locks.

#include <cstddef>
#include <cstdint>

namespace qlm::db {

#pragma pack(push, 1)

// One blob value sent with operation 92.
struct blob {
  std::uint32_t size;      // bytes of the value
  std::uint16_t fieldNum;  // index of the field in the table's definition
  const void* ptr;         // the value's first byte
};

// The rows of blob values that operation 93 delivers.
struct blobHeader {
  std::uint16_t rows;        // rows whose blob values follow
  std::uint16_t fieldCount;  // blob records per row
  std::uint16_t curRow;      // the row whose pointers are set next
  const unsigned char* nextBlob;  // first received record of row curRow
};

#pragma pack(pop)

static_assert(sizeof(blob) == 14, "blob: 4 + 2 + an 8-byte address");
static_assert(offsetof(blob, fieldNum) == 4 && offsetof(blob, ptr) == 6, "blob layout");
static_assert(sizeof(blobHeader) == 14, "blobHeader: 3 × 2 + an 8-byte address");
static_assert(offsetof(blobHeader, nextBlob) == 6, "blobHeader layout");

// A received blob record: u32 size at 0, u16 field number at 4, the value's
// size bytes from 6, then 2 more bytes (a zero terminator pair, so a text
// value can be read in place). The next record starts size + 8 bytes on.
namespace receivedBlobLayout {
constexpr std::size_t sizeOffset = 0;
constexpr std::size_t fieldNumOffset = 4;
constexpr std::size_t valueOffset = 6;
constexpr std::size_t trailerBytes = 2;
// Bytes a record of a value of size bytes takes.
constexpr std::uint64_t recordBytes(std::uint32_t size) {
  return static_cast<std::uint64_t>(size) + valueOffset + trailerBytes;
}
}  // namespace receivedBlobLayout

// Key number of operation 92 without a record that ends the current row.
constexpr int blobEndRowKeyNumber = 131;

}  // namespace qlm::db

#endif
