// The record cache: the rows of an extended-get reply served one by one.

#include "qlm/db/protocol/nubo/client/record_cache.h"

#include <algorithm>
#include <cstring>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/record_packing.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"

namespace qlm::db::protocol::nubo::client {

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
  m_blobHeader = nullptr;
  m_keptBlobs.clear();
}

void recordCache::keepBlobs() {
  if (m_blobHeader == nullptr || m_blobHeader == &m_keptHeader) return;
  const blobHeader& hd = *m_blobHeader;
  const unsigned char* const from = hd.nextBlob;
  std::uint64_t bytes = 0;
  if (from != nullptr) {
    for (unsigned row = hd.curRow; row < hd.rows; ++row)
      for (unsigned k = 0; k < hd.fieldCount; ++k) {
        std::uint32_t size;
        std::memcpy(&size, from + bytes + receivedBlobLayout::sizeOffset, sizeof size);
        bytes += receivedBlobLayout::recordBytes(size);
      }
  }
  m_keptBlobs.assign(from, from + bytes);
  m_keptHeader = hd;
  m_keptHeader.nextBlob = m_keptBlobs.empty() ? nullptr : m_keptBlobs.data();
  if (m_keptHeader.nextBlob == nullptr) m_keptHeader.curRow = m_keptHeader.rows;
  m_blobHeader = &m_keptHeader;
}

void recordCache::readRowHead() {
  m_len = read16(m_ptr);
  m_bookmark = read32(m_ptr + 2);
  m_ptr += replyRowHeadSize;
}

bool recordCache::setReply(filter* owner, std::uint32_t received, std::uint32_t imageOffset) {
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

void recordCache::clearUnselectedBlobFields(unsigned char* record) const {
  const tabledef& def = *m_table->tableDef();
  const std::uint32_t recordLength = std::min<std::uint32_t>(def.maxRecordLen, m_table->buflen());
  for (int i = 0; i < def.fieldCount; ++i) {
    const fielddef& fd = def.fieldDefs()[i];
    if (fd.blobLenBytes() == 0 || static_cast<std::uint32_t>(fd.pos) + fd.len > recordLength)
      continue;
    const bool selected = std::any_of(
        m_filter->m_fields.begin(), m_filter->m_fields.end(), [&](const resultField* rf) {
          return rf->pos <= fd.pos && fd.pos + fd.len <= rf->pos + rf->len;
        });
    if (!selected) std::memset(record + fd.pos, 0, fd.len);
  }
}

unsigned char* recordCache::assembleRecord(unsigned char* row, unsigned length,
                                           unsigned char* image, short& rowStatus) const {
  table& tb = *m_table;
  const std::uint32_t recordLength = std::min<std::uint32_t>(tb.tableDef()->maxRecordLen, tb.buflen());
  const filter& f = *m_filter;
  if (!f.isWholeRecord()) {
    std::memset(image, 0, tb.buflen());
    const unsigned char* from = row;
    const unsigned char* const rowEnd = row + length;
    const std::size_t fields = std::min<std::size_t>(f.m_fields.size(), f.m_resultDef.fieldCount);
    for (std::size_t i = 0; i < fields && from < rowEnd; ++i) {
      const resultField& rf = *f.m_fields[i];
      if (static_cast<std::uint32_t>(rf.pos) + rf.len > tb.buflen()) break;
      const std::size_t copy = std::min<std::size_t>(rf.len, static_cast<std::size_t>(rowEnd - from));
      std::memcpy(image + rf.pos, from, copy);
      from += rf.len;
    }
    return image;
  }
  if (tb.valiableFormatType()) {
    std::memset(image, 0, tb.buflen());
    const std::uint32_t unpacked = std::min<std::uint32_t>(length, tb.buflen());
    std::memcpy(image, row, unpacked);
    if (tb.unPack(reinterpret_cast<char*>(image), unpacked) == 0) {
      std::memset(image, 0, tb.buflen());
      rowStatus = statusDataBufferTooShort;
    }
    return image;
  }
  if (length >= recordLength) return row;
  // A stored record shorter than the definition: the missing tail reads
  // as zeros, not as the next row.
  std::memset(image, 0, tb.buflen());
  std::memcpy(image, row, length);
  return image;
}

bool recordCache::lastRecord(std::vector<unsigned char>& record) const {
  if (m_filter == nullptr || m_lastBookmark == 0) return false;
  unsigned char* const reply = static_cast<unsigned char*>(m_table->dataBak());
  // setReply checked every row head and length against what arrived.
  unsigned char* at = reply + rowCountSize;
  unsigned char* last = nullptr;
  unsigned lastLength = 0;
  for (unsigned r = 0; r < m_rowCount; ++r) {
    const unsigned length = read16(at);
    if (length != 0) {
      last = at + replyRowHeadSize;
      lastLength = length;
    }
    at += replyRowHeadSize + length;
  }
  if (last == nullptr) return false;
  record.assign(m_table->buflen(), 0);
  short status = 0;
  const unsigned char* image = assembleRecord(last, lastLength, record.data(), status);
  if (status != 0) return false;
  if (image != record.data()) std::memmove(record.data(), image, m_table->buflen());
  return true;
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
  unsigned char* const record = assembleRecord(m_ptr, m_len, m_image, m_rowStatus);
  if (tb.blobFieldUsed()) {
    // A stored blob slot holds its writer's address: only what this reply's
    // blob values set may be followed.
    clearBlobFields(*def, record, recordLength);
    if (m_blobHeader != nullptr)
      tb.setBlobFieldPointer(reinterpret_cast<char*>(record), m_blobHeader);
    // The engine sends the values of every blob field; a selection without
    // a field shows it empty.
    if (!f.isWholeRecord()) clearUnselectedBlobFields(record);
  }
  return record;
}

}  // namespace qlm::db::protocol::nubo::client
