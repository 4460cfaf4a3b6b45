// The record cache: the rows of an extended-get reply served one by one.

#include "qlm/db/protocol/nubo/client/record_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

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
  m_row = 0;
  m_len = 0;
  m_rowCount = 0;
  m_lastBookmark = 0;
  m_lastRow.clear();
  m_blobHeader = nullptr;
  m_keptBlobs.clear();
}

bool recordCache::reserve(std::uint32_t size) {
  if (size <= m_buffer.size()) return true;
  reset();
  try {
    m_buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

unsigned char* recordCache::rows() { return m_buffer.data() + rowCountSize; }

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

bool recordCache::setReply(filter* owner, std::uint32_t received) {
  reset();
  unsigned char* const reply = m_buffer.data();
  const std::uint32_t end =
      std::min<std::uint32_t>(received, static_cast<std::uint32_t>(m_buffer.size()));
  if (end < rowCountSize) return false;
  const unsigned rows = read16(reply);
  // Every row head and image must lie within what the engine sent: the
  // rows are read in place later, and a wrong length must not walk past the
  // reply.
  std::uint32_t at = rowCountSize;
  std::uint32_t last = 0;
  std::uint32_t lastAt = 0;
  for (unsigned r = 0; r < rows; ++r) {
    if (end - at < replyRowHeadSize) return false;
    const std::uint32_t length = read16(reply + at);
    if (end - at - replyRowHeadSize < length) return false;
    if (length != 0) {
      last = read32(reply + at + 2);
      lastAt = at;
    }
    at += replyRowHeadSize + length;
  }
  m_filter = owner;
  m_rowCount = rows;
  m_lastBookmark = last;
  // Served in place, the last row becomes the program's record, which it
  // may fill with another key: the continuation needs the key as it came.
  if (last != 0) {
    const unsigned char* const row = reply + lastAt + replyRowHeadSize;
    m_lastRow.assign(row, row + read16(reply + lastAt));
  }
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

bool recordCache::servedInPlace(unsigned length) const {
  const table& tb = *m_table;
  // The program may write its whole buffer length into the record shown;
  // a shorter row would let it reach the next row's head.
  return m_filter->isWholeRecord() && !tb.valiableFormatType() && length >= tb.buflen();
}

void recordCache::assembleRecord(const unsigned char* row, unsigned length, unsigned char* image,
                                 short& rowStatus) const {
  table& tb = *m_table;
  const filter& f = *m_filter;
  std::memset(image, 0, tb.buflen());
  if (!f.isWholeRecord()) {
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
    return;
  }
  // A stored record shorter than the buffer: the missing tail reads as
  // zeros, not as the next row.
  const std::uint32_t copied = std::min<std::uint32_t>(length, tb.buflen());
  std::memcpy(image, row, copied);
  if (tb.valiableFormatType() && tb.unPack(reinterpret_cast<char*>(image), copied) == 0) {
    std::memset(image, 0, tb.buflen());
    rowStatus = statusDataBufferTooShort;
  }
}

bool recordCache::lastRecord(std::vector<unsigned char>& record) const {
  if (m_filter == nullptr || m_lastBookmark == 0) return false;
  const unsigned length = static_cast<unsigned>(m_lastRow.size());
  record.assign(m_table->buflen(), 0);
  if (servedInPlace(length)) {
    std::memcpy(record.data(), m_lastRow.data(), record.size());
    return true;
  }
  short status = 0;
  assembleRecord(m_lastRow.data(), length, record.data(), status);
  return status == 0;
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
  // A row not served in place is built in the table's own record buffer.
  unsigned char* const image = static_cast<unsigned char*>(tb.dataBak());
  if (m_len == 0 && f.m_multiSeek && !f.m_countOnly && !f.m_fields.empty()) {
    // A key nobody has: an empty record; its key values are written by the
    // table from the seek values.
    m_rowStatus = static_cast<short>(m_bookmark & 0xFFFF);
    m_bookmark = 0;
    std::memset(image, 0, tb.buflen());
    return image;
  }
  m_rowStatus = 0;
  unsigned char* record = m_ptr;
  if (!servedInPlace(m_len)) {
    assembleRecord(m_ptr, m_len, image, m_rowStatus);
    record = image;
  }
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
