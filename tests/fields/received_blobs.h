#ifndef QLM_TESTS_FIELDS_RECEIVED_BLOBS_H
#define QLM_TESTS_FIELDS_RECEIVED_BLOBS_H

// Blob rows as operation 93 delivers them behind a blobHeader, for tests
// that hand them to a table or to setBlobFieldPointers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/blob_records.h"

namespace qlm::tests {

// Appends one received record: the value's size, the field number, the
// value and the zero trailer.
inline void appendReceivedBlob(std::vector<unsigned char>& rows, std::uint16_t field,
                               const std::string& value) {
  namespace layout = db::receivedBlobLayout;
  const std::uint32_t size = static_cast<std::uint32_t>(value.size());
  const std::size_t at = rows.size();
  rows.resize(at + static_cast<std::size_t>(layout::recordBytes(size)), 0);
  std::memcpy(&rows[at + layout::sizeOffset], &size, sizeof size);
  std::memcpy(&rows[at + layout::fieldNumOffset], &field, sizeof field);
  if (size != 0) std::memcpy(&rows[at + layout::valueOffset], value.data(), size);
}

}  // namespace qlm::tests

#endif
