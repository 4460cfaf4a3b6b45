#ifndef QLM_TESTS_ENGINE_BLOB_FILE_H
#define QLM_TESTS_ENGINE_BLOB_FILE_H

// The file the blob tests of the engine and of its core write: an id
// Integer 4 (key 0) and a note myText of 10 bytes (2 length bytes and an
// 8-byte address). Header-only.

#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <cstdint>
#include <string>

namespace qlm::tests {

// The file's definition image, for a create with key number 1; with
// `noteKey`, key 1 on the note's value, duplicates allowed.
inline std::string blobFileDefinition(bool noteKey) {
  namespace nubo = qlm::db::protocol::nubo;
  const std::uint8_t keyCount = noteKey ? 2 : 1;
  std::string image(nubo::definitionLength(2, keyCount), '\0');
  auto* def = reinterpret_cast<nubo::tabledef*>(&image[0]);
  def->cleanup();
  def->fieldCount = 2;
  def->keyCount = keyCount;
  def->fieldDef(0)->type = nubo::ft_integer;
  def->fieldDef(0)->len = 4;
  def->fieldDef(1)->type = nubo::ft_mytext;
  def->fieldDef(1)->len = 10;
  def->keyDef(0)->segmentCount = 1;
  def->keyDef(0)->segments[0] = {0, nubo::keyFlagExtendedType};
  if (noteKey) {
    def->keyDef(1)->segmentCount = 1;
    def->keyDef(1)->segments[0] = {1, nubo::keyFlagExtendedType | nubo::keyFlagDuplicates |
                                          nubo::keyFlagModifiable};
  }
  return image;
}

}  // namespace qlm::tests

#endif
