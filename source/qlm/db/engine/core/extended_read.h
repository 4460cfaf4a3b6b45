#ifndef QLM_DB_ENGINE_CORE_EXTENDED_READ_H
#define QLM_DB_ENGINE_CORE_EXTENDED_READ_H

// The request of an extended read, the judgement of a record against its
// conditions, and the rows of its reply.
//
// Request (little-endian, packed): u16 total length, 2 letters ("UC":
// examine the current record first, "EG": start after it), u16 reject
// count, u16 term count, the terms, u16 max rows, u16 field count, then per
// field u16 length and u16 position. A term: u8 field type, u16 length, u16
// position, u8 comparison (1 =, 2 >, 3 <, 4 <>, 5 >=, 6 <=; +0x40 compare
// with the field whose number the 2 data bytes hold; +0x10 whole value of a
// variable-length or blob field), u8 connector to the next term (1 and,
// 2 or, 0 last), then the data (2 bytes with +0x40, else `length` bytes).
// "and" binds tighter than "or": a or b and c is a or (b and c).
//
// Reply: u16 row count, then per row u16 image length, u32 bookmark, the
// image (the selected fields one after the other, or the stored record when
// one field at position 0 covers the whole record). Without fields every
// row is its length word (0) and bookmark.
//
// Plain values over the caller's buffers; no shared state.

#include <cstdint>
#include <string>
#include <vector>

#include "qlm/db/engine/core/blob_values.h"
#include "qlm/db/engine/core/file_layout.h"

namespace qlm::db::engine::core {

struct extendedTerm {
  std::uint8_t type = 0;
  std::uint16_t length = 0;
  std::uint16_t position = 0;
  std::uint8_t comparison = 0;
  std::uint8_t connector = 0;
  const std::uint8_t* data = nullptr;  // into the request
  std::uint16_t dataLength = 0;
};

struct extendedField {
  std::uint16_t length = 0;
  std::uint16_t position = 0;
};

struct extendedRequest {
  bool examineCurrent = false;  // "UC"
  std::uint16_t rejectCount = 0;
  std::vector<extendedTerm> terms;
  std::uint16_t maxRows = 0;
  std::vector<extendedField> fields;

  bool countOnly() const { return fields.empty(); }
};

// 0, or 62 when the request does not hold together. Nothing is read past
// the bytes given; the views point into `data`, which must outlive them.
std::int16_t parseExtendedRequest(const std::string& data, extendedRequest& out);

// Whether the terms and fields lie inside the file's records (62 if not).
std::int16_t checkAgainstLayout(const extendedRequest& request, const fileLayout& layout);

// Whether an unpacked record meets the terms.
bool meetsTerms(const extendedRequest& request, const fileLayout& layout,
                const std::uint8_t* unpacked, const blobRow* blobs);

// Whether the whole stored record is the row's image.
bool wantsWholeRecord(const extendedRequest& request, const fileLayout& layout);

// Appends one row: its length word, bookmark and image.
void appendRow(const extendedRequest& request, const fileLayout& layout,
               std::uint32_t bookmark, const char* stored, std::size_t storedLength,
               const std::uint8_t* unpacked, std::string& reply);
// Bytes appendRow would add.
std::size_t rowSize(const extendedRequest& request, const fileLayout& layout,
                    std::size_t storedLength);
// A row that answers a key nobody has: length 0, the status in the low word.
void appendStatusRow(std::int16_t status, std::string& reply);

}  // namespace qlm::db::engine::core

#endif
