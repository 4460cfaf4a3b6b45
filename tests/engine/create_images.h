#ifndef QLM_TESTS_ENGINE_CREATE_IMAGES_H
#define QLM_TESTS_ENGINE_CREATE_IMAGES_H

// What the engine tests send to create a file: a create layout (a file
// description and its key segments) or a table definition image, each built
// from a table of keys (and fields), so that every test states only what its
// file has. Header-only.

#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlm::tests {

struct layoutSegment {
  std::uint16_t position;  // 1-based
  std::uint16_t length;
  std::uint16_t flags;     // the extended-type and segmented flags are added
  std::uint8_t type;
};

// A create layout of pages of 4096 bytes: keys is a list of keys (numbered
// in order), each a list of segments.
inline std::string fileSpecOf(std::uint16_t recordLength,
                              const std::vector<std::vector<layoutSegment>>& keys,
                              std::uint16_t fileFlags = 0) {
  namespace nubo = qlm::db::protocol::nubo;
  std::size_t segments = 0;
  for (const auto& k : keys) segments += k.size();
  std::string spec(nubo::fileSpecLength(segments), '\0');
  auto* head = reinterpret_cast<nubo::fileSpec*>(&spec[0]);
  head->recLen = recordLength;
  head->pageSize = 4096;
  head->indexCount = static_cast<std::uint16_t>(keys.size());
  head->flags = fileFlags;
  nubo::keySpec* out = head->keySpecs();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::size_t s = 0; s < keys[k].size(); ++s, ++out) {
      out->keyPos = keys[k][s].position;
      out->keyLen = keys[k][s].length;
      out->flags = static_cast<std::uint16_t>(keys[k][s].flags | nubo::keyFlagExtendedType |
                                              (s + 1 < keys[k].size() ? nubo::keyFlagSegmented : 0));
      out->extendedType = keys[k][s].type;
      out->keyNumber = static_cast<std::uint8_t>(k);
    }
  }
  return spec;
}

// Records of an Integer id of 4 bytes (key 0, unique) and a ZString name of
// `nameLength` bytes (key 1, duplicates allowed, modifiable).
inline std::string idAndNameFileSpec(std::uint16_t nameLength) {
  namespace nubo = qlm::db::protocol::nubo;
  return fileSpecOf(static_cast<std::uint16_t>(4 + nameLength),
                    {{{1, 4, 0, nubo::ft_integer}},
                     {{5, nameLength,
                       static_cast<std::uint16_t>(nubo::keyFlagDuplicates | nubo::keyFlagModifiable),
                       nubo::ft_zstring}}});
}

// Records of `recordLength` bytes that begin with an Integer id of 4 bytes
// (key 0, unique, not modifiable).
inline std::string idFileSpec(std::uint16_t recordLength) {
  return fileSpecOf(recordLength, {{{1, 4, 0, qlm::db::protocol::nubo::ft_integer}}});
}

struct definedField {
  std::uint8_t type;
  std::uint16_t length;
};

// A table definition image (a create with key number 1): the fields in
// order, and keys of one segment each (field number and flags). Names, id
// and page size are left at zero for the caller to set where it matters.
inline std::string definitionOf(const std::vector<definedField>& fields,
                                const std::vector<qlm::db::protocol::nubo::keySegment>& keys) {
  namespace nubo = qlm::db::protocol::nubo;
  std::string image(nubo::definitionLength(fields.size(), keys.size()), '\0');
  auto* def = reinterpret_cast<nubo::tabledef*>(&image[0]);
  def->cleanup();
  def->fieldCount = static_cast<std::uint16_t>(fields.size());
  def->keyCount = static_cast<std::uint8_t>(keys.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    def->fieldDef(static_cast<int>(i))->type = fields[i].type;
    def->fieldDef(static_cast<int>(i))->len = fields[i].length;
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    def->keyDef(static_cast<int>(k))->segmentCount = 1;
    def->keyDef(static_cast<int>(k))->segments[0] = keys[k];
  }
  return image;
}

}  // namespace qlm::tests

#endif
