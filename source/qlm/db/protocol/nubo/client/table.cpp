// The table object: construction, initialisation and destruction, the
// record buffer, the option flags, the hooks of the record operations, smart
// update and the bookmark array.

#include "qlm/db/protocol/nubo/client/table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/record_packing.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/mysql/charset.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Bytes the bookmark array grows by beyond what a batch needs.
const int bookmarkGrowth = 40960;
const std::uint32_t hashMultiplier = 137;
const std::uint32_t hashModulus = 1987;

}  // namespace

tbimpl::tbimpl(unsigned int execCodePage) : converter(execCodePage, execCodePage) {}

tbimpl::~tbimpl() {
  delete recCache;
  delete activeFilter;
  std::free(dataBak);
  std::free(smartCopy);
  std::free(bookMarks);
}

// ---- Construction ----------------------------------------------------------------------

table::table(nsdatabase* db)
    : nstable(db), m_impl(new tbimpl(nsdatabase::execCodePage())), m_tableDef(nullptr) {
  m_impl->recCache = new recordCache(this);
  m_keybuf = m_impl->keyBuffer;
  m_keybuflen = keyBufferSize;
  m_data = nullptr;
  m_keynum = 0;
}

table::~table() {
  // The base closes the file afterwards; nothing may point into freed memory.
  m_data = nullptr;
  m_keybuf = nullptr;
  delete m_impl;
  m_impl = nullptr;
}

void table::init(tabledef* def, short tableIndex, bool flag) {
  // A running count holds the record buffer and the definition.
  if (!refused()) doInit(def, tableIndex, flag);
}

void table::doInit(tabledef* def, short tableIndex, bool) {
  m_tableDef = def;
  // Names and key numbers of an earlier definition would select fields and
  // keys of this one by their old positions.
  m_impl->fieldNameIndex.clear();
  std::memset(m_impl->keyNumMap, 0, sizeof m_impl->keyNumMap);
  if (def == nullptr) {
    m_stat = statusNoRecordLength;
    return;
  }
  m_impl->converter.fieldCodePage = mysql::codePage(def->m_charsetIndex);
  std::uint32_t length = recordLength();
  if (length < def->maxRecordLen) length = def->maxRecordLen;
  if (length == 0) {
    m_stat = statusNoRecordLength;
    return;
  }
  const keydef* keys = def->keyDefs();
  const bool explicitNumbers = (def->flags & tableFlagExplicitKeyNumbers) != 0;
  for (int i = 0; i < def->keyCount; ++i) {
    const unsigned int number = explicitNumbers ? keys[i].keyNumber : static_cast<unsigned int>(i);
    if (number < keyNumMapSize) m_impl->keyNumMap[number] = static_cast<unsigned char>(i);
  }
  // A lent buffer ends here: the table's own buffer is replaced, and the
  // saved pointer to the old one must not come back through dettachBuffer.
  m_impl->savedData = nullptr;
  // The cached rows are records of the old definition.
  m_impl->recCache->reset();
  std::free(m_impl->dataBak);
  // Cleared: a record nobody filled in must not carry old heap bytes.
  m_impl->dataBak = static_cast<unsigned char*>(std::calloc(1, length));
  m_impl->dataBakSize = m_impl->dataBak != nullptr ? length : 0;
  if (m_impl->dataBak == nullptr) {
    m_data = nullptr;
    m_stat = statusNoMemory;
    return;
  }
  m_data = m_impl->dataBak;
  m_buflen = length;
  m_datalen = length;
  setTableid(tableIndex);
}

// ---- Record buffer ---------------------------------------------------------------------

void table::clearBuffer() {
  // The program's record only: a filtered read keeps its rows apart and
  // goes on with the next of them.
  m_impl->partialRow = false;
  m_data = m_impl->dataBak;
  if (m_data != nullptr) std::memset(m_data, 0, m_buflen);
  if (bulkIns() == nullptr && blobFieldUsed()) resetSendBlob();
}

void* table::dataBak() const { return m_impl->dataBak; }

// The block is taken to hold the buffer length, the least any user of the
// record buffer relies on.
void table::setDataBak(void* p) {
  m_impl->dataBak = static_cast<unsigned char*>(p);
  m_impl->dataBakSize = p != nullptr ? m_buflen : 0;
}

void* table::attachBuffer(void* buf, bool unpack, unsigned int len) {
  // The record length is the engine's answer, which a running count's hook
  // may not ask for: the buffer stays as it is.
  if (refused()) return m_data;
  if (m_impl->savedData == nullptr) m_impl->savedData = m_data;
  void* previous = m_data;
  m_data = buf;
  std::uint32_t length = recordLength();
  if (m_tableDef != nullptr && length < m_tableDef->maxRecordLen) length = m_tableDef->maxRecordLen;
  if (unpack) length = unPack(static_cast<char*>(buf), len);
  m_datalen = length;
  return previous;
}

void table::dettachBuffer() {
  if (m_impl->savedData != nullptr) m_data = m_impl->savedData;
  m_impl->savedData = nullptr;
}

bool table::valiableFormatType() const {
  return m_tableDef != nullptr && (m_tableDef->optionFlags & tableOptionVariableFormat) != 0;
}

bool table::blobFieldUsed() const {
  return m_tableDef != nullptr && (m_tableDef->optionFlags & tableOptionHasBlob) != 0;
}

unsigned char table::charset() const { return m_tableDef != nullptr ? m_tableDef->m_charsetIndex : 0; }

void* table::optionalData() const { return m_impl->optionalData; }
void table::setOptionalData(void* data) { m_impl->optionalData = data; }

bool table::trimPadChar() const { return m_impl->flag(tableBitTrimPadChar); }
void table::setTrimPadChar(bool value) { m_impl->setFlag(tableBitTrimPadChar, value); }
bool table::usePadChar() const { return m_impl->flag(tableBitUsePadChar); }
void table::setUsePadChar(bool value) { m_impl->setFlag(tableBitUsePadChar, value); }
bool table::logicalToString() const { return m_impl->flag(tableBitLogicalToString); }
void table::setLogicalToString(bool value) { m_impl->setFlag(tableBitLogicalToString, value); }
bool table::myDateTimeValueByBtrv() const { return m_impl->flag(tableBitMyDateTimeValueByBtrv); }

// ---- Smart update ------------------------------------------------------------------------

void table::smartUpdate() {
  tbimpl& d = *m_impl;
  // The copy follows the buffer length, so it is never compared or copied
  // beyond either end.
  if (d.smartCopy == nullptr || d.smartCopySize != m_buflen) {
    std::free(d.smartCopy);
    d.smartCopy = static_cast<unsigned char*>(std::malloc(m_buflen ? m_buflen : 1));
    d.smartCopySize = d.smartCopy != nullptr ? m_buflen : 0;
  }
  if (d.smartCopy != nullptr && m_data != nullptr) {
    std::memcpy(d.smartCopy, m_data, m_buflen);
    d.setFlag(tableBitSmartCopyValid, true);
  } else {
    d.setFlag(tableBitSmartCopyValid, false);
  }
}

bool table::onUpdateCheck(eUpdateType type) {
  tbimpl& d = *m_impl;
  // Decision: a row of a read that selected only some fields holds zeros
  // in the others, and writing it back would store those zeros. Such a
  // record cannot be updated (status -5, no update right) until the program
  // reads the whole record again; a selection of every field can.
  if (d.partialRow) {
    m_stat = statusNoUpdateRight;
    return false;
  }
  if (type == updateByKey) {
    if (!isUniqeKey(m_keynum)) {
      m_stat = statusInvalidKeyNumber;
      return false;
    }
    if (nsdb() != nullptr && nsdb()->isUseOstrel()) return true;
    // Position on the stored record by the key of the new image, then put
    // the whole new image back over it.
    smartUpdate();
    if (!d.flag(tableBitSmartCopyValid)) {
      m_stat = statusNoMemory;
      return false;
    }
    seek();
    d.setFlag(tableBitSmartCopyValid, false);
    if (m_stat != 0) return false;
    std::memcpy(m_data, d.smartCopy, std::min<std::uint32_t>(d.smartCopySize, m_buflen));
    m_datalen = m_buflen;
    return true;
  }
  if (d.flag(tableBitSmartCopyValid)) {
    m_stat = 0;
    if (d.smartCopySize == m_buflen && m_data != nullptr &&
        std::memcmp(m_data, d.smartCopy, m_buflen) == 0) {
      d.setFlag(tableBitSmartCopyValid, false);
      return false;
    }
  }
  return true;
}

// ---- Hooks --------------------------------------------------------------------------------

// The record buffer already is the data buffer.
void table::writeRecordData() {}

int table::onInsertBefore() { return 0; }

std::uint32_t table::doGetWriteImageLen() { return writeImageLength(); }

void table::afterWrite(bool endBlobList) {
  const short written = m_stat;
  // A failed write returns no image of its own: the caller's record is
  // still the one packed for it, of the length it was packed to.
  if (valiableFormatType() && m_impl->flag(tableBitPacked) && m_data != nullptr)
    m_datalen = unPack(static_cast<char*>(m_data), written == 0 ? m_datalen : m_impl->packedLength);
  if (endBlobList && blobFieldUsed()) addSendBlob(nullptr);
  // The write's own failure comes first; else a lost blob value or an
  // image that could not be unpacked again. (A table without blob fields
  // only ends the list, and nothing of the record depends on that call.)
  if (written != 0)
    m_stat = written;
  else if (m_stat == 0 && blobFieldUsed() && blobSendStatus() != 0)
    m_stat = blobSendStatus();
}

void table::onInsertAfter(int) {
  afterWrite(bulkIns() == nullptr);
  if (writeMovedCursor()) afterCursorMovingWrite();
}

int table::onUpdateBefore() { return 0; }

void table::onUpdateAfter(int) {
  afterWrite(true);
  if (writeMovedCursor()) afterCursorMovingWrite();
}

void table::afterCursorMovingWrite() {
  tbimpl& d = *m_impl;
  // A filtered read in progress reads on from the end of its reply, not
  // from the record written (which may lie before the row shown, or far
  // ahead of it).
  if (d.recCache->rowCount() != 0) d.cursorMoved = true;
  if (m_stat != 0) return;
  // The record buffer now is the stored record, and the cursor stands on
  // it: an update or delete goes there, with every field the program wrote.
  d.cursorOffRow = false;
  d.writtenRecordShown = true;
  d.partialRow = false;
}

bool table::onDeleteCheck(bool inkey) {
  database* db = dynamic_cast<database*>(nsdb());
  if (db != nullptr && db->onDeleteRecord() != nullptr) {
    // The callback answers whether the record may go: false vetoes.
    if (!db->onDeleteRecord()(db, this, inkey)) {
      m_stat = statusDeleteVetoed;
      return false;
    }
  }
  return true;
}

void table::onReadAfter() {
  m_impl->stringPool.clear();
  // A plain read puts the cursor where the program wants it.
  m_impl->cursorOffRow = false;
  m_impl->cursorMoved = false;
  m_impl->writtenRecordShown = false;
  m_impl->partialRow = false;
  if (m_data == nullptr) return;
  if (valiableFormatType()) {
    m_datalen = unPack(static_cast<char*>(m_data), m_datalen);
    if (m_datalen == 0 && m_stat == 0) m_stat = statusDataBufferTooShort;
  }
  if (blobFieldUsed()) {
    clearBlobFields(*m_tableDef, static_cast<unsigned char*>(m_data), m_buflen);
    setBlobFieldPointer(static_cast<char*>(m_data), getBlobHeader());
  }
  if (m_datalen < m_buflen)
    std::memset(static_cast<unsigned char*>(m_data) + m_datalen, 0, m_buflen - m_datalen);
}

short table::doBtrvErr(HWND window, _TCHAR* out) {
  const std::basic_string<_TCHAR> caption =
      m_tableDef != nullptr ? m_tableDef->tableName() : uri();
  return nstable::nuboErr(window, m_stat, caption.c_str(), out);
}

std::uint16_t table::doCommitBulkInsert(bool autoCommit) {
  const std::uint16_t result = nstable::doCommitBulkInsert(autoCommit);
  if (blobFieldUsed()) addSendBlob(nullptr);
  return result;
}

void table::doAbortBulkInsert() {
  nstable::doAbortBulkInsert();
  if (blobFieldUsed()) addSendBlob(nullptr);
}

// A record read by bookmark may be longer than the buffer: the own buffer
// grows, keeping its bytes. A lent buffer is the caller's and stays as it is.
bool table::doResizeDataBuffer(std::uint32_t size) {
  if (m_data != m_impl->dataBak || size <= m_buflen) return false;
  if (size > m_impl->dataBakSize) {
    void* p = std::realloc(m_impl->dataBak, size);
    if (p == nullptr) return false;
    m_impl->dataBak = static_cast<unsigned char*>(p);
    m_impl->dataBakSize = size;
  }
  std::memset(m_impl->dataBak + m_buflen, 0, size - m_buflen);
  m_data = m_impl->dataBak;
  return true;
}

void table::setNoUpdateTimeStamp(bool) {}

// ---- Record hash ---------------------------------------------------------------------------

unsigned int table::getRecordHash() {
  const unsigned char* p = static_cast<const unsigned char*>(fieldPtr(0));
  if (p == nullptr) return 0;
  const std::uint32_t start = m_tableDef->fieldDefs()[0].pos;
  if (start >= m_buflen) return 0;
  const std::uint32_t length = std::min<std::uint32_t>(m_datalen, m_buflen - start);
  std::uint32_t h = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    h = h * hashMultiplier + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(p[i])));
  return h % hashModulus;
}

// ---- Bookmarks ---------------------------------------------------------------------------

void table::setBookMarks(int startId, void* entries, unsigned short count) {
  tbimpl& d = *m_impl;
  if (startId < 1 || entries == nullptr) return;
  const long long need = (static_cast<long long>(startId) + count) * bookmarkEntrySize;
  if (d.bookMarksSize < need) {
    const long long size = need + bookmarkGrowth;
    void* p = size <= 0x7FFFFFFF ? std::realloc(d.bookMarks, static_cast<std::size_t>(size)) : nullptr;
    if (p == nullptr) {
      std::free(d.bookMarks);
      d.bookMarks = nullptr;
      d.bookMarksSize = 0;
      d.bookMarksCount = 0;
      m_stat = statusNoMemory;
      return;
    }
    d.bookMarks = static_cast<unsigned char*>(p);
    d.bookMarksSize = static_cast<std::int32_t>(size);
  }
  d.bookMarksCount = std::max(d.bookMarksCount, startId + count - 1);
  std::memcpy(d.bookMarks + static_cast<std::size_t>(startId - 1) * bookmarkEntrySize, entries,
              static_cast<std::size_t>(count) * bookmarkEntrySize);
}

int table::bookMarksCount() const { return m_impl->bookMarksCount; }

void table::moveBookmarksId(long id) {
  const tbimpl& d = *m_impl;
  std::uint32_t bookmark = 0;
  if (id >= 1 && id <= d.bookMarksCount && d.bookMarks != nullptr)
    std::memcpy(&bookmark, d.bookMarks + (id - 1) * bookmarkEntrySize + 2, sizeof bookmark);
  seekByBookmark(bookmark, 0);
}

}  // namespace qlm::db::protocol::nubo::client
