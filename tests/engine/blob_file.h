#ifndef QLM_TESTS_ENGINE_BLOB_FILE_H
#define QLM_TESTS_ENGINE_BLOB_FILE_H

// The file the blob tests of the engine and of its core write: an id
// Integer 4 (key 0) and a note myText of 10 bytes (2 length bytes and an
// 8-byte address). Header-only.

#include "create_images.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qlm::tests {

// The file's definition image, for a create with key number 1; with
// `noteKey`, key 1 on the note's value, duplicates allowed.
inline std::string blobFileDefinition(bool noteKey) {
  namespace nubo = qlm::db::protocol::nubo;
  std::vector<nubo::keySegment> keys{{0, nubo::keyFlagExtendedType}};
  if (noteKey)
    keys.push_back({1, nubo::keyFlagExtendedType | nubo::keyFlagDuplicates |
                           nubo::keyFlagModifiable});
  return definitionOf({{nubo::ft_integer, 4}, {nubo::ft_mytext, 10}}, keys);
}

}  // namespace qlm::tests

#endif
