#ifndef QLM_DB_ENGINE_CORE_KEY_FORMAT_H
#define QLM_DB_ENGINE_CORE_KEY_FORMAT_H

// Keys as the engine sees them, in two forms.
//
// The key image is what clients send in the key buffer and what the engine
// sends back: each segment's part back to back, fixed-size fields copied
// whole, variable-length fields and blobs as a 2-byte little-endian count
// followed by the bytes (the form the library's key builder writes).
//
// The normalised key is what the index stores: each segment encoded so that
// memcmp order is the order of the segment's type, descending segments
// inverted, case-insensitive segments folded. Every segment encoding is
// either of fixed width or self-terminating, so no normalised key is a
// prefix of another and segments never run into each other.
//
// Plain functions over plain data; safe from any thread.

#include <cstdint>
#include <string>

#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::db::engine::core {

// One segment of a key: where its field lies in the (unpacked) record and
// how its values order.
struct keySegmentSpec {
  std::uint16_t offset = 0;     // 0-based position of the field in the record
  std::uint16_t length = 0;     // the field's length in the record
  std::uint16_t keyLength = 0;  // bytes of the field the key takes (0 = length)
  std::uint8_t type = 0;        // field type code
  std::uint16_t flags = 0;      // protocol::nubo::keySegmentFlag bits
  std::uint8_t nullValue = 0;   // the byte that marks a null segment
  std::int16_t field = -1;      // index of its field in the definition; -1 unknown
};

// Bytes the field's key part may take.
unsigned maxKeyLength(const keySegmentSpec& segment);
// Length bytes of a variable-length or blob field that the key part drops
// (0 for fixed-size types).
unsigned droppedLengthBytes(const keySegmentSpec& segment);
// Size of the segment's part in a key image.
unsigned keyPartSize(const keySegmentSpec& segment);
// Whether the segment description can be used at all (lengths that fit the
// type, a key part of at least one byte).
bool segmentIsUsable(const keySegmentSpec& segment);

// Appends the key part of a field to a key image. `field` points at the
// field in the unpacked record (`length` bytes). For blob fields the value
// comes from `blob`/`blobSize` instead (null: empty).
void appendKeyPart(const keySegmentSpec& segment, const std::uint8_t* field,
                   std::string& image, const std::uint8_t* blob = nullptr,
                   std::uint32_t blobSize = 0);

// Appends the normalised form of one key part (`part` holds
// keyPartSize(segment) bytes of a key image).
void appendNormalised(const keySegmentSpec& segment, const std::uint8_t* part,
                      std::string& normalised);

// Whether a key part holds the segment's null value.
bool isNullPart(const keySegmentSpec& segment, const std::uint8_t* part);

}  // namespace qlm::db::engine::core

#endif
