// The DDF dictionary-file handles: opening one file of a directory and the
// conversion of one row between program form and the packed record.

#include "qlm/db/protocol/nubo/client/ddf_files.h"

#include <algorithm>
#include <cstring>

#include "qlm/db/protocol/nubo/client/text_helpers.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const std::uint16_t ddfKeyBufferLength = 128;

// Little-endian fields of a packed row, read and written at a byte offset.
void putU16(unsigned char* record, int offset, std::uint16_t value) {
  record[offset] = static_cast<unsigned char>(value & 0xFF);
  record[offset + 1] = static_cast<unsigned char>(value >> 8);
}

std::uint16_t getU16(const unsigned char* record, int offset) {
  return static_cast<std::uint16_t>(record[offset] | (record[offset + 1] << 8));
}

// A name cut to width bytes and padded with blanks.
void putPadded(unsigned char* field, const char* text, int width) {
  const std::size_t length = std::min<std::size_t>(std::strlen(text), std::size_t(width));
  std::memset(field, ' ', std::size_t(width));
  std::memcpy(field, text, length);
}

// The width bytes of a stored name with a terminator; trailing blanks stay.
void getPadded(char* text, const unsigned char* field, int width) {
  std::memcpy(text, field, std::size_t(width));
  text[width] = 0;
}

}  // namespace

const _TCHAR fileDDF::fileName[] = _T("FILE.DDF");
const _TCHAR fieldDDF::fileName[] = _T("FIELD.DDF");
const _TCHAR indexDDF::fileName[] = _T("INDEX.DDF");

// ---- The shared part --------------------------------------------------------------

ddfHandle::ddfHandle(nsdatabase* db, const _TCHAR* fileName, void* record,
                     std::uint32_t recordLength)
    : nstable(db), m_fileName(fileName), m_recordLength(recordLength) {
  m_keybuf = m_key;
  m_keybuflen = ddfKeyBufferLength;
  m_data = record;
  m_buflen = recordLength;
}

ddfHandle::~ddfHandle() { close(); }

void ddfHandle::doOpen(const _TCHAR* dir, char mode, const _TCHAR* ownerName) {
  copyBounded(m_dir, sizeof m_dir / sizeof m_dir[0], dir);
  nstable::doOpen(fileUnderRoot(m_dir, m_fileName).c_str(), mode, ownerName);
  m_buflen = m_recordLength;
  m_datalen = m_recordLength;
  m_keybuf = m_key;
  m_keynum = 0;
}

// ---- FILE.DDF: id 0, name 2, location 22, flags 86, 9 reserved bytes ------

fileDDF::fileDDF(nsdatabase* db) : ddfHandle(db, fileName, m_record, recordLength) {}

void fileDDF::writeRecordData() {
  std::memset(m_record, 0, sizeof m_record);
  putU16(m_record, 0, id);
  putPadded(m_record + 2, name, ddfNameWidth);
  putPadded(m_record + 22, location, ddfLocationWidth);
  putU16(m_record, 86, flags);
}

std::uint16_t fileDDF::writeKeyData() {
  if (m_keynum == 0) {
    putU16(m_key, 0, id);
  } else if (m_keynum == 1) {
    putPadded(m_key, name, ddfNameWidth);
    return ddfNameWidth;
  }
  return 2;
}

void fileDDF::onReadAfter() {
  id = getU16(m_record, 0);
  getPadded(name, m_record + 2, ddfNameWidth);
  getPadded(location, m_record + 22, ddfLocationWidth);
  flags = getU16(m_record, 86);
}

// ---- FIELD.DDF: id 0, fileId 2, name 4, dataType 24, offset 25, size 27,
// dec 29, flags 30 -------------------------------------------------------------------

fieldDDF::fieldDDF(nsdatabase* db) : ddfHandle(db, fileName, m_record, recordLength) {}

void fieldDDF::writeRecordData() {
  putU16(m_record, 0, id);
  putU16(m_record, 2, fileId);
  putPadded(m_record + 4, name, ddfNameWidth);
  m_record[24] = dataType;
  putU16(m_record, 25, offset);
  putU16(m_record, 27, size);
  m_record[29] = dec;
  putU16(m_record, 30, flags);
}

std::uint16_t fieldDDF::writeKeyData() {
  switch (m_keynum) {
    case 0:
      putU16(m_key, 0, id);
      break;
    case 1:
      putU16(m_key, 0, fileId);
      break;
    case 2:
      putPadded(m_key, name, ddfNameWidth);
      return ddfNameWidth;
    case 3:
      putU16(m_key, 0, fileId);
      putPadded(m_key + 2, name, ddfNameWidth);
      return 2 + ddfNameWidth;
    default:
      break;
  }
  return 2;
}

void fieldDDF::onReadAfter() {
  id = getU16(m_record, 0);
  fileId = getU16(m_record, 2);
  getPadded(name, m_record + 4, ddfNameWidth);
  dataType = m_record[24];
  offset = getU16(m_record, 25);
  size = getU16(m_record, 27);
  dec = m_record[29];
  flags = getU16(m_record, 30);
}

// ---- INDEX.DDF: fileId 0, fieldId 2, keyNumber 4, segment 6, flags 8 ------

indexDDF::indexDDF(nsdatabase* db) : ddfHandle(db, fileName, m_record, recordLength) {}

void indexDDF::writeRecordData() {
  putU16(m_record, 0, fileId);
  putU16(m_record, 2, fieldId);
  putU16(m_record, 4, keyNumber);
  putU16(m_record, 6, segment);
  putU16(m_record, 8, flags);
}

std::uint16_t indexDDF::writeKeyData() {
  if (m_keynum == 0) putU16(m_key, 0, fileId);
  else if (m_keynum == 1) putU16(m_key, 0, fieldId);
  return 2;
}

void indexDDF::onReadAfter() {
  fileId = getU16(m_record, 0);
  fieldId = getU16(m_record, 2);
  keyNumber = getU16(m_record, 4);
  segment = getU16(m_record, 6);
  flags = getU16(m_record, 8);
}

}  // namespace qlm::db::protocol::nubo::client
