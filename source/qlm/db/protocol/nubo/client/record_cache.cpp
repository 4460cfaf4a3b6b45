// The record cache: the rows of an extended-get reply served one by one.

#include "qlm/db/protocol/nubo/client/record_cache.h"

#include <algorithm>
#include <cstring>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

namespace {

constexpr unsigned rowCountSize = 2;

std::uint16_t read16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t read32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void recordCache::reset() {
  m_filter = nullptr;
  m_ptr = nullptr;
  m_image = nullptr;
  m_row = 0;
  m_len = 0;
  m_rowCount = 0;
  m_lastBookmark = 0;
}

void recordCache::readRowHead() {
  m_len = read16(m_ptr);
  m_bookmark = read32(m_ptr + 2);
  m_ptr += replyRowHeadSize;
}

bool recordCache::setReply(filter* owner, std::uint32_t received, std::uint32_t imageOffset,
                           blobHeader* blobs) {
  reset();
  unsigned char* const reply = static_cast<unsigned char*>(m_table->dataBak());
  const std::uint32_t end = std::min(received, imageOffset);
  if (end < rowCountSize) return false;
  const unsigned rows = read16(reply);
  // Every row head and image must lie within what the engine sent: the
  // rows are read in place later, and a wrong length must not walk past the
  // reply into the image area or beyond.
  std::uint32_t at = rowCountSize;
  std::uint32_t last = 0;
  for (unsigned r = 0; r < rows; ++r) {
    if (end - at < replyRowHeadSize) return false;
    const std::uint32_t length = read16(reply + at);
    if (end - at - replyRowHeadSize < length) return false;
    if (length != 0) last = read32(reply + at + 2);
    at += replyRowHeadSize + length;
  }
  m_filter = owner;
  m_rowCount = rows;
  m_image = reply + imageOffset;
  m_blobHeader = blobs;
  m_lastBookmark = last;
  if (rows != 0) {
    m_ptr = reply + rowCountSize;
    readRowHead();
  }
  return true;
}

void recordCache::skipBlobRowsBefore(unsigned row) {
  blobHeader* hd = m_blobHeader;
  while (hd->curRow < row && hd->curRow < hd->rows && hd->nextBlob != nullptr) {
    const unsigned char* r = hd->nextBlob;
    for (unsigned k = 0; k < hd->fieldCount; ++k) {
      std::uint32_t size;
      std::memcpy(&size, r + receivedBlobLayout::sizeOffset, sizeof size);
      r += receivedBlobLayout::recordBytes(size);
    }
    hd->nextBlob = r;
    ++hd->curRow;
  }
}

unsigned char* recordCache::moveCacheRow(int n) {
  table& tb = *m_table;
  for (int k = 0; k < n; ++k) {
    m_ptr += m_len;
    readRowHead();
  }
  if (m_blobHeader != nullptr) skipBlobRowsBefore(m_row);
  tb.impl()->stringPool.clear();
  const tabledef* def = tb.tableDef();
  const std::uint32_t recordLength = std::min<std::uint32_t>(def->maxRecordLen, tb.buflen());
  const filter& f = *m_filter;
  if (m_len == 0 && f.m_multiSeek && !f.m_countOnly && !f.m_fields.empty()) {
    // A key nobody has: an empty record; its key values are written by the
    // table from the seek values.
    m_rowStatus = static_cast<short>(m_bookmark & 0xFFFF);
    m_bookmark = 0;
    std::memset(m_image, 0, tb.buflen());
    return m_image;
  }
  m_rowStatus = 0;
  unsigned char* record;
  if (!f.isWholeRecord()) {
    std::memset(m_image, 0, tb.buflen());
    const unsigned char* from = m_ptr;
    const unsigned char* const rowEnd = m_ptr + m_len;
    const std::size_t fields = std::min<std::size_t>(f.m_fields.size(), f.m_resultDef.fieldCount);
    for (std::size_t i = 0; i < fields && from < rowEnd; ++i) {
      const resultField& rf = *f.m_fields[i];
      if (static_cast<std::uint32_t>(rf.pos) + rf.len > tb.buflen()) break;
      const std::size_t copy = std::min<std::size_t>(rf.len, static_cast<std::size_t>(rowEnd - from));
      std::memcpy(m_image + rf.pos, from, copy);
      from += rf.len;
    }
    record = m_image;
  } else if (tb.valiableFormatType()) {
    std::memset(m_image, 0, tb.buflen());
    const std::uint32_t length = std::min<std::uint32_t>(m_len, tb.buflen());
    std::memcpy(m_image, m_ptr, length);
    if (tb.unPack(reinterpret_cast<char*>(m_image), length) == 0) {
      std::memset(m_image, 0, tb.buflen());
      m_rowStatus = statusDataBufferTooShort;
    }
    record = m_image;
  } else if (m_len >= recordLength) {
    record = m_ptr;
  } else {
    // A stored record shorter than the definition: the missing tail reads
    // as zeros, not as the next row.
    std::memset(m_image, 0, tb.buflen());
    std::memcpy(m_image, m_ptr, m_len);
    record = m_image;
  }
  if (m_blobHeader != nullptr) tb.setBlobFieldPointer(reinterpret_cast<char*>(record), m_blobHeader);
  return record;
}

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm
