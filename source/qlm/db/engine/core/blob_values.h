#ifndef QLM_DB_ENGINE_CORE_BLOB_VALUES_H
#define QLM_DB_ENGINE_CORE_BLOB_VALUES_H

// The blob values (myText, myBlob) of one record, kept beside it.
//
// A row is a string of records in the received-blob layout
// (qlm/db/protocol/nubo/blob_records.h): u32 size, u16 field number, the
// value's bytes, two zero bytes. The engine stores a row as it will hand it
// back, and reads blob key parts from it.
//
// Plain values; no shared state.

#include <cstdint>
#include <string>
#include <vector>

namespace qlm::db::engine::core {

struct blobValue {
  std::uint16_t field = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

// A parsed view of a row; it points into the row's string.
struct blobRow {
  std::vector<blobValue> values;

  // False when the bytes are not a well-formed row.
  bool parse(const std::string& row);
  const blobValue* find(std::uint16_t field) const;
  std::uint16_t count() const { return static_cast<std::uint16_t>(values.size()); }
};

// Bytes a row takes in the answer of operation 93: one record per field of
// `fields` (every blob field of the table, its value or an empty one), or
// the row as stored (`storedBytes`) when `fields` is empty.
std::size_t answeredRowBytes(const blobRow& row, const std::vector<std::uint16_t>& fields,
                             std::size_t storedBytes);

// Appends one value to a row.
void appendBlobRecord(std::string& row, std::uint16_t field, const char* data,
                      std::uint32_t size);

}  // namespace qlm::db::engine::core

#endif
