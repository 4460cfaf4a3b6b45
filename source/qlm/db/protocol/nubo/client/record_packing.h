#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_RECORD_PACKING_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_RECORD_PACKING_H

// The record image of variable-format tables and of tables with blob fields.
//
// Unpacked image (what the record buffer holds and the field accessors work
// on): every field at its full `len`, back to back in field order. A
// length-prefixed field (LString, myVarChar, myVarBinary, myWVarChar,
// myWVarBinary) begins with a 1-byte prefix (len < 256) or a 2-byte one,
// little-endian, counting the data bytes behind it; the bytes behind the
// data carry no meaning.
//
// Packed image (what the engine stores and a write sends): the same fields
// in the same order, each length-prefixed field cut to its prefix and its
// data, every other field whole, nothing between them.
//
// A blob field (myText, myBlob) holds `len` − 8 length bytes and one 8-byte
// address of the value, which travels beside the record (blob_records.h).
//
// Images received from the engine are not trusted: a prefix longer than its
// field, a packed image shorter than its fields, a blob record naming a
// field that is not a blob field of the table all give a status and no copy
// outside the buffer. Pure functions over the caller's memory; safe from any
// thread on distinct images.

#include <cstdint>
#include <vector>

#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm::db::protocol::nubo::client {

// Statuses of the functions below.
constexpr short statusRecordDoesNotFit = statusDataBufferTooShort;  // passes the buffer end
constexpr short statusBadVariableLength = statusVariableLength;   // does not match its field
constexpr short statusBadBlobField = statusFieldIndex;            // names no blob field

// Squeezes the unpacked image (size bytes) in place and returns the packed
// length. A prefix that claims more than its field holds is first cut to
// the field's capacity, so the engine never receives bytes of the next
// field as data.
std::uint32_t packRecord(const tabledef& def, unsigned char* image, std::uint32_t size);

struct unpackResult {
  std::uint32_t length;  // the unpacked length; 0 on failure
  short status;          // 0, statusRecordDoesNotFit or statusBadVariableLength
};

// Expands a packed image of size bytes in place, within bufferLength bytes.
// On failure the fields before the one that failed are already expanded.
unpackResult unpackRecord(const tabledef& def, unsigned char* image, std::uint32_t size,
                          std::uint32_t bufferLength);

// Bytes a fixed-format record is written with when the table has
// variable-length records: up to the end of the last field's value (a Note
// up to and with its terminator, an Lvar up to and with its end chunk),
// never past bufferLength.
std::uint32_t variableLengthWriteLength(const tabledef& def, const unsigned char* image,
                                        std::uint32_t bufferLength);

// The blob records of one row, in field order, one per blob field (empty
// values included).
std::vector<blob> rowBlobs(const tabledef& def, const unsigned char* image,
                           std::uint32_t bufferLength);

// Empties every blob field of a record image read from the engine: the
// stored image still holds the addresses its writer had in its own memory,
// so only what setBlobFieldPointers puts there may be reached.
void clearBlobFields(const tabledef& def, unsigned char* image, std::uint32_t bufferLength);

// Writes the lengths and addresses of the header's current row into the
// blob fields of image and moves the header on to the next row. Returns
// statusBadBlobField, changing nothing more, when a record names a field
// that is not a blob field of the table inside the buffer. A header with
// no row left changes nothing.
short setBlobFieldPointers(const tabledef& def, unsigned char* image, std::uint32_t bufferLength,
                           blobHeader& header);

}  // namespace qlm::db::protocol::nubo::client

#endif
