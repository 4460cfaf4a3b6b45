/*
 * Reads, sizes and builds rows of blob values. appendBlobRecord writes the records that
 * blobRow::parse splits up again, so the two must agree on the layout, and answeredRowBytes works
 * out a reply's size from a parsed row without building the reply.
 */
#include "qlm/db/engine/core/blob_values.h"

#include "qlm/db/protocol/nubo/blob_records.h"

namespace qlm::db::engine::core {

namespace layout = qlm::db::receivedBlobLayout;

bool blobRow::parse(const std::string& row) {
  values.clear();
  const auto* p = reinterpret_cast<const std::uint8_t*>(row.data());
  std::size_t at = 0;
  while (at < row.size()) {
    if (row.size() - at < layout::valueOffset + layout::trailerBytes) return false;
    blobValue v;
    v.size = static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
             (static_cast<std::uint32_t>(p[at + 2]) << 16) |
             (static_cast<std::uint32_t>(p[at + 3]) << 24);
    v.field = static_cast<std::uint16_t>(p[at + layout::fieldNumOffset] |
                                         (p[at + layout::fieldNumOffset + 1] << 8));
    // The size comes from the row itself, so it is checked against the bytes left before `data` is
    // set and `at` moves on. On false, `values` still holds the records read before this one.
    if (layout::recordBytes(v.size) > row.size() - at) return false;
    v.data = p + at + layout::valueOffset;
    values.push_back(v);
    at += static_cast<std::size_t>(layout::recordBytes(v.size));
  }
  return true;
}

const blobValue* blobRow::find(std::uint16_t field) const {
  for (const auto& v : values)
    if (v.field == field) return &v;
  return nullptr;
}

std::size_t answeredRowBytes(const blobRow& row, const std::vector<std::uint16_t>& fields,
                             std::size_t storedBytes) {
  if (fields.empty()) return storedBytes;
  std::size_t bytes = 0;
  for (std::uint16_t field : fields) {
    const blobValue* v = row.find(field);
    // A field without a value still costs an empty record: for fields 3 and 5 and a row with 10
    // bytes for 3 only, 18 + 8 = 26.
    bytes += static_cast<std::size_t>(layout::recordBytes(v ? v->size : 0));
  }
  return bytes;
}

void appendBlobRecord(std::string& row, std::uint16_t field, const char* data,
                      std::uint32_t size) {
  for (int i = 0; i < 4; ++i) row.push_back(static_cast<char>(size >> (8 * i)));
  row.push_back(static_cast<char>(field));
  row.push_back(static_cast<char>(field >> 8));
  row.append(data, size);
  row.append(layout::trailerBytes, '\0');
}

}  // namespace qlm::db::engine::core
