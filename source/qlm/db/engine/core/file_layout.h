#ifndef QLM_DB_ENGINE_CORE_FILE_LAYOUT_H
#define QLM_DB_ENGINE_CORE_FILE_LAYOUT_H

// What the engine knows of a file's records: their length rules, the fields
// it needs to unpack variable-format images, and the keys with their
// segments. Built from a create layout (fileSpec) or from a table
// definition image, stored in the file's catalogue entry, and used to check
// every record written and to build its keys.
//
// Plain values; the catalogue entry that holds one guards it (catalogue.h).

#include <cstdint>
#include <string>
#include <vector>

#include "qlm/db/engine/core/blob_values.h"
#include "qlm/db/engine/core/key_format.h"
#include "qlm/db/protocol/nubo/engine_status.h"

namespace qlm::db::engine::core {

struct keyDescription {
  std::uint8_t number = 0;    // the key number clients use
  std::uint16_t indexId = 0;  // storage id; never reused in the file
  std::vector<keySegmentSpec> segments;
  unsigned imageLength = 0;   // bytes of the key's image

  std::uint16_t flags() const { return segments.empty() ? 0 : segments[0].flags; }
  bool duplicates() const;
  bool modifiable() const;
};

struct fieldSlot {
  std::uint16_t length = 0;      // bytes in the unpacked image
  std::uint8_t prefixBytes = 0;  // length prefix that packing squeezes behind
  std::uint8_t type = 0;         // field type code
  std::uint32_t offset = 0;      // position in the unpacked image
};

struct fileLayout {
  std::uint16_t recordLength = 0;  // reported by stat
  std::uint16_t pageSize = 0;
  std::uint16_t fileFlags = 0;
  bool variableRecords = false;    // records may be longer than recordLength
  bool packedFormat = false;       // images are packed: unpack to find keys
  bool hasBlobs = false;           // blob values travel beside the records
  std::uint32_t unpackedLength = 0;
  std::uint32_t minimumLength = 0; // shortest image accepted (unpacked form)
  std::vector<fieldSlot> fields;   // from a definition image; none from a spec
  std::string definition;          // the table definition image, when given
  std::vector<keyDescription> keys;
  std::uint16_t nextIndexId = 0;

  // The key with that number, or null.
  const keyDescription* key(int number) const;
};

// Statuses these builders give for bad descriptions.
namespace layoutStatus {
using namespace ::qlm::db::protocol::nubo::engineStatus;
constexpr std::int16_t badDescription = dataBufferTooShort;
}  // namespace layoutStatus

// From the data buffer of a create with a file spec.
std::int16_t layoutFromSpec(const std::uint8_t* data, std::size_t length, fileLayout& out);
// From a table definition image (header, field and key definitions).
std::int16_t layoutFromDefinition(const std::uint8_t* data, std::size_t length,
                                  fileLayout& out);
// One new key from key specs (create index): the segments of the
// first key in `data`. Its number is `number`, or the next free one when
// `number` is negative.
std::int16_t keyFromSpec(const std::uint8_t* data, std::size_t length, int number,
                         const fileLayout& layout, keyDescription& out);
// The file's description in create-layout form, as stat returns it.
void describeAsSpec(const fileLayout& layout, std::uint32_t recordCount, std::string& out);

void serialiseLayout(const fileLayout& layout, std::string& out);
bool deserialiseLayout(const char*& p, const char* end, fileLayout& out);

// Checks a record image sent by a client. On success `unpacked` points at
// the unpacked form (the data itself, or `scratch`) and `storedLength` is how
// many bytes of `data` make the record. Gives 22 for an image that does not
// fit the layout.
std::int16_t checkRecord(const fileLayout& layout, const std::uint8_t* data,
                         std::size_t length, std::string& scratch,
                         const std::uint8_t*& unpacked, std::size_t& storedLength);

// The numbers of the blob fields, in field order.
std::vector<std::uint16_t> blobFieldsOf(const fileLayout& layout);

// Zeroes the address bytes of every blob field in a stored image (`length`
// bytes, packed as the layout packs): a slot's address belongs to the
// process that wrote it, so it is never stored, and no reader can follow
// another process's pointer.
void clearBlobAddresses(const fileLayout& layout, char* image, std::size_t length);

// The key image of a record (unpacked form).
// Blob segments take their values from `blobs` (none: empty values).
void keyImage(const keyDescription& key, const std::uint8_t* unpacked, std::string& image,
              const blobRow* blobs = nullptr);
// Whether a key has a segment on a blob field.
bool keyReadsBlobs(const keyDescription& key);
// Whether the key leaves this image out of its index (null segments).
bool keyIsNull(const keyDescription& key, const std::uint8_t* image);
// The normalised form of a key image.
void normaliseKey(const keyDescription& key, const std::uint8_t* image, std::string& out);

}  // namespace qlm::db::engine::core

#endif
