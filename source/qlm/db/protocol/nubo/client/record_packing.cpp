/*
 * Converts record images in place between their fixed field positions and the packed form,
 * measures records whose last field has an open length, and moves blob descriptors in and out of
 * images. The table definition's field order drives each pass. Packing and unpacking are inverse
 * walks that shift the tail of the image after each shortened field. For blobs on the reading
 * side, the image's slots are cleared first, then pointed at the received values; the caller's
 * blobHeader carries the position from row to row.
 */
#include "qlm/db/protocol/nubo/client/record_packing.h"

#include <cstring>

namespace qlm::db::protocol::nubo::client {

namespace {

bool fieldInside(const fielddef& f, std::uint32_t bufferLength) {
  return static_cast<std::uint32_t>(f.pos) + f.len <= bufferLength;
}

}  // namespace

// Here p is the packed offset and end the end of the bytes still held. A field of 11 bytes with a
// 1-byte length of 3 uses 4, so the tail moves down 7 and the next field starts 4 bytes after this
// one.
std::uint32_t packRecord(const tabledef& def, unsigned char* image, std::uint32_t size) {
  std::uint32_t end = size;
  std::uint32_t p = 0;
  const fielddef* fields = def.fieldDefs();
  for (int i = 0; i < def.fieldCount; ++i) {
    const fielddef& f = fields[i];
    if (p + f.len > end) break;  // an image shorter than its fields: keep it as it is
    const int v = f.varLenBytes();
    std::uint32_t used = f.len;
    if (v > 0 && f.len > static_cast<unsigned>(v)) {
      std::uint32_t count = f.dataLen(image + p);
      // The clamped count is written back so that the stored length agrees with the bytes kept;
      // unpackRecord refuses a larger one.
      if (count > f.len - static_cast<std::uint32_t>(v)) {
        count = f.len - static_cast<std::uint32_t>(v);
        f.setDataLen(image + p, count);
      }
      used = static_cast<std::uint32_t>(v) + count;
    }
    const std::uint32_t d = f.len - used;
    p += used;
    if (d != 0) {
      std::memmove(image + p, image + p + d, end - (p + d));
      end -= d;
    }
  }
  return p;
}

// On failure the length is 0, but fields already widened stay widened, so the image is neither
// packed nor whole.
unpackResult unpackRecord(const tabledef& def, unsigned char* image, std::uint32_t size,
                          std::uint32_t bufferLength) {
  if (size > bufferLength) return {0, statusRecordDoesNotFit};
  std::uint32_t end = size;
  std::uint32_t p = 0;
  const fielddef* fields = def.fieldDefs();
  for (int i = 0; i < def.fieldCount; ++i) {
    const fielddef& f = fields[i];
    const int v = f.varLenBytes();
    std::uint32_t used = f.len;
    if (v > 0) {
      // The length bytes must lie inside the data before dataLen reads them.
      if (f.len < static_cast<unsigned>(v) || p + static_cast<std::uint32_t>(v) > end)
        return {0, statusBadVariableLength};
      const std::uint32_t count = f.dataLen(image + p);
      if (count > f.len - static_cast<std::uint32_t>(v)) return {0, statusBadVariableLength};
      used = static_cast<std::uint32_t>(v) + count;
    }
    if (p + used > end) return {0, statusBadVariableLength};
    const std::uint32_t d = f.len - used;
    if (d != 0) {
      // Tested before the move, since widening this field pushes the whole tail up by d bytes.
      if (static_cast<std::uint64_t>(end) + d > bufferLength) return {0, statusRecordDoesNotFit};
      std::memmove(image + p + f.len, image + p + used, end - (p + used));
      end += d;
    }
    p += f.len;
  }
  return {p, 0};
}

std::uint32_t variableLengthWriteLength(const tabledef& def, const unsigned char* image,
                                        std::uint32_t bufferLength) {
  if (def.fieldCount == 0) return 0;
  const fielddef& last = def.fieldDefs()[def.fieldCount - 1];
  const std::uint32_t pos = last.pos;
  // Also keeps the subtraction below from wrapping.
  if (pos >= bufferLength) return bufferLength;
  const std::uint32_t room = bufferLength - pos;
  std::uint64_t valueLength = last.len;
  if (last.type == ft_note) {
    // The closing zero counts: "abc" at position 20 gives 24.
    const void* zero = std::memchr(image + pos, 0, room);
    valueLength = zero ? static_cast<const unsigned char*>(zero) - (image + pos) + 1 : room;
  } else if (last.type == ft_lvar) {
    // Chunks of a 16-bit length and that many bytes, ended by a chunk of
    // length 0; the scan stops at the buffer end.
    valueLength = 0;
    while (valueLength + 2 <= room) {
      std::int16_t chunk;
      std::memcpy(&chunk, image + pos + valueLength, 2);
      valueLength += 2;
      // The ending chunk's two bytes are already counted: a 5-byte chunk and its end make 9.
      if (chunk <= 0) break;
      valueLength += static_cast<std::uint16_t>(chunk);
    }
  }
  return valueLength > room ? bufferLength : pos + static_cast<std::uint32_t>(valueLength);
}

// Empty blobs get an entry too; values are referenced through the image's pointers, not copied.
std::vector<blob> rowBlobs(const tabledef& def, const unsigned char* image,
                           std::uint32_t bufferLength) {
  std::vector<blob> blobs;
  const fielddef* fields = def.fieldDefs();
  for (int i = 0; i < def.fieldCount; ++i) {
    const fielddef& f = fields[i];
    if (f.blobLenBytes() == 0 || !fieldInside(f, bufferLength)) continue;
    const unsigned char* v = image + f.pos;
    blob b;
    b.size = f.blobDataLen(v);
    b.fieldNum = static_cast<std::uint16_t>(i);
    b.ptr = f.blobDataPtr(v);
    if (b.ptr == nullptr) b.size = 0;
    blobs.push_back(b);
  }
  return blobs;
}

void clearBlobFields(const tabledef& def, unsigned char* image, std::uint32_t bufferLength) {
  const fielddef* fields = def.fieldDefs();
  for (int i = 0; i < def.fieldCount; ++i) {
    const fielddef& f = fields[i];
    if (isBlobType(f.type) && fieldInside(f, bufferLength)) std::memset(image + f.pos, 0, f.len);
  }
}

// Fills one row's slots with pointers into the received blob memory, which must outlive their use.
// The header must already stand at the image's row.
short setBlobFieldPointers(const tabledef& def, unsigned char* image, std::uint32_t bufferLength,
                           blobHeader& header) {
  if (header.curRow >= header.rows || header.nextBlob == nullptr) return 0;
  const unsigned char* r = header.nextBlob;
  for (int k = 0; k < header.fieldCount; ++k) {
    std::uint32_t size;
    std::uint16_t fieldNum;
    std::memcpy(&size, r + receivedBlobLayout::sizeOffset, sizeof size);
    std::memcpy(&fieldNum, r + receivedBlobLayout::fieldNumOffset, sizeof fieldNum);
    const fielddef* f = def.fieldDef(fieldNum);
    if (f == nullptr || f->blobLenBytes() == 0 || !fieldInside(*f, bufferLength))
      return statusBadBlobField;
    unsigned char* dst = image + f->pos;
    f->setBlobDataLen(dst, size);
    f->setBlobDataPtr(dst, r + receivedBlobLayout::valueOffset);
    r += receivedBlobLayout::recordBytes(size);
  }
  // Advanced only once the whole row is set; after an error the header still stands at this row.
  ++header.curRow;
  header.nextBlob = r;
  return 0;
}

}  // namespace qlm::db::protocol::nubo::client
