// The table's filter and its filtered reads: setFilter and setQuery, find
// and its continuations, and keeping the engine's cursor on the row shown.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/query_base.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"

namespace qlm::db::protocol::nubo::client {

namespace {

constexpr int bookmarkArrayBytes = 40960;
constexpr char physicalOrder = -1;

bool isBackward(std::uint16_t op) {
  return op == opGetPreviousExtended || op == opStepPreviousExtended ||
         op == opKeyedExtendedBackward;
}

bool isReplyStatus(short s) {
  return s == 0 || s == statusEndOfFile || s == statusRejectsUsedUp || s == statusRowLimitReached;
}

}  // namespace

// ---- The filter --------------------------------------------------------------------------

void table::setFilter(const _TCHAR* str, unsigned short rejectCount, unsigned short cacheCount) {
  if (str == nullptr || str[0] == 0) {
    setQuery(nullptr);
    return;
  }
  queryBase query;
  query.queryString(str).reject(rejectCount).limit(cacheCount);
  setQuery(&query);
}

void table::setQuery(const queryBase* query) {
  tbimpl& d = *m_impl;
  // A running count holds the filter.
  if (refused()) return;
  m_stat = 0;
  m_data = d.dataBak;
  d.recCache->reset();
  d.setFlag(tableBitCounting, false);
  d.savedFindStatus = 0;
  d.cursorOffRow = false;
  d.shownBookmark = 0;
  d.cursorMoved = false;
  d.writtenRecordShown = false;
  d.partialRow = false;
  if (query == nullptr) {
    d.bookMarksCount = 0;
    delete d.activeFilter;
    d.activeFilter = nullptr;
    return;
  }
  if (d.activeFilter == nullptr) {
    d.activeFilter = new (std::nothrow) filter(this);
    if (d.activeFilter == nullptr) {
      m_stat = statusNoMemory;
      return;
    }
  }
  filter& f = *d.activeFilter;
  const _TCHAR* text = query->toString();
  f.m_queryText = text != nullptr ? text : _T("");
  bool compiled = f.applyQuery(query);
  if (compiled && d.bookMarks == nullptr) {
    d.bookMarks = static_cast<unsigned char*>(std::malloc(bookmarkArrayBytes));
    if (d.bookMarks != nullptr)
      d.bookMarksSize = bookmarkArrayBytes;
    else
      compiled = false;
  }
  if (!compiled) {
    m_stat = statusFilterError;
    delete d.activeFilter;
    d.activeFilter = nullptr;
  }
}

const _TCHAR* table::filterStr() {
  const filter* f = m_impl->activeFilter;
  return f != nullptr ? f->m_queryText.c_str() : nullptr;
}

// ---- Finds -------------------------------------------------------------------------------

void table::find(eFindType type) {
  if (refused()) return;
  filter* f = m_impl->activeFilter;
  if (f == nullptr) {
    m_stat = statusFilterError;
    return;
  }
  std::uint16_t op = type == findBackward ? opKeyedExtendedBackward : opKeyedExtendedForward;
  if (f->m_multiSeek) {
    f->m_seeksSent = 0;
    op = opMultiSeekExtended;
  }
  // Rows still cached from an earlier read belong to that read.
  m_impl->recCache->reset();
  m_impl->cursorMoved = false;
  if (nsdb() != nullptr && nsdb()->isUseOstrel()) {
    doFind(op, true);
    return;
  }
  if (op == opMultiSeekExtended) {
    m_stat = statusFilterError;
    return;
  }
  if (type == findBackward)
    seekLessThan(false, 0);
  else
    seekGreater(false, 0);
  if (m_stat != 0) return;
  if (type == findBackward)
    findPrev(false);
  else
    findNext(false);
}

void table::findFirst() {
  if (refused()) return;
  seekFirst(0);
  if (m_stat == 0 && m_impl->activeFilter != nullptr) {
    m_impl->activeFilter->m_header.setType('U', 'C');
    getRecords(opGetNextExtended);
  }
}

void table::findLast() {
  if (refused()) return;
  seekLast(0);
  if (m_stat == 0 && m_impl->activeFilter != nullptr) {
    m_impl->activeFilter->m_header.setType('U', 'C');
    getRecords(opGetPreviousExtended);
  }
}

void table::findNext(bool notIncCurrent) {
  if (refused()) return;
  const filter* f = m_impl->activeFilter;
  if (f != nullptr)
    doFind(f->m_multiSeek ? opMultiSeekExtended : opGetNextExtended, notIncCurrent);
  else if (notIncCurrent)
    seekNext();
}

void table::findPrev(bool notIncCurrent) {
  if (refused()) return;
  if (m_impl->activeFilter != nullptr)
    doFind(opGetPreviousExtended, notIncCurrent);
  else if (notIncCurrent)
    seekPrev();
}

std::uint32_t table::bookmarkFindCurrent() const { return m_impl->recCache->bookmark(); }

bool table::isMissingKeyRow() const {
  const recordCache& cache = *m_impl->recCache;
  const filter* owner = cache.owner();
  return owner != nullptr && owner->m_multiSeek && cache.rowCount() != 0 &&
         cache.bookmark() == 0 && cache.rowStatus() != 0 && cache.rowStatus() == m_stat;
}

bool table::checkFindDirection(std::uint16_t op) {
  const eFindType expected =
      (op == opKeyedExtendedBackward || op == opGetPreviousExtended) ? findBackward : findForward;
  if (expected == m_impl->activeFilter->m_direction) return true;
  m_stat = statusWrongDirection;
  return false;
}

void table::doFind(std::uint16_t op, bool notIncCurrent) {
  tbimpl& d = *m_impl;
  filter& f = *d.activeFilter;
  recordCache& cache = *d.recCache;
  const bool counting = d.flag(tableBitCounting);
  m_stat = 0;
  const unsigned next = cache.row() + 1;
  if (next < cache.rowCount() && !counting) {
    if (!checkFindDirection(op)) return;
    cache.setRow(next);
    m_data = cache.moveCacheRow(1);
    m_stat = cache.rowStatus();
    if (m_stat != 0) setSeekValueField(static_cast<int>(next));
    m_datalen = m_tableDef->maxRecordLen;
    showCachedRow();
    return;
  }
  if (!counting && cache.rowCount() != 0 && next == cache.rowCount()) {
    if (!checkFindDirection(op)) return;
    const short ended = d.savedFindStatus;
    if (ended != 0 && !(ended == statusRejectsUsedUp && f.m_header.rejectCount == 0)) {
      m_stat = (ended == statusRejectsUsedUp || ended == statusRowLimitReached) ? statusEndOfFile
                                                                                 : ended;
      d.savedFindStatus = 0;
      // The read is over: the next find starts one of its own from the
      // current record, in either direction.
      cache.reset();
      return;
    }
  } else if (notIncCurrent) {
    f.m_header.setType('E', 'G');
  } else {
    f.m_header.setType('U', 'C');
  }
  getRecords(op);
}

void table::getRecords(std::uint16_t op) {
  filter& f = *m_impl->activeFilter;
  do {
    btrvGetExtend(op);
    f.m_header.setType('E', 'G');
  } while (m_stat == statusRejectsUsedUp && f.m_header.rejectCount == 0);
  if (m_stat == statusRejectsUsedUp || m_stat == statusRowLimitReached) m_stat = statusEndOfFile;
}

void table::btrvGetExtend(std::uint16_t op) {
  tbimpl& d = *m_impl;
  filter& f = *d.activeFilter;
  recordCache& cache = *d.recCache;
  if (op >= opKeyedExtendedForward) m_keylen = writeKeyData();
  // A continuation reads on from the engine's cursor, which must stand where
  // the last reply left it, not on a row the program acted on since.
  if (d.cursorMoved && op != opKeyedExtendedForward && op != opKeyedExtendedBackward &&
      op != opMultiSeekExtended && cache.lastBookmark() != 0 && !returnToReplyEnd(op)) {
    if (m_stat == statusEndOfFile) {
      // Nothing lies beyond the reply's end any more: the read is over.
      cache.reset();
      d.savedFindStatus = m_stat;
    }
    return;
  }
  d.cursorMoved = false;
  // The request overwrites the reply's rows, and a row served in place was
  // the program's record: from here on the record buffer is the table's own.
  m_data = d.dataBak;
  if (!f.prepareRequest() || f.serializeRequest(false) <= 0) {
    cache.reset();
    m_stat = statusRequestTooLong;
    return;
  }
  const std::uint32_t sent = static_cast<std::uint32_t>(f.m_bufferSize);
  f.m_direction = isBackward(op) ? findBackward : findForward;
  m_data = cache.buffer();
  m_datalen = sent;
  nubo(op);
  m_data = d.dataBak;
  short s = m_stat;
  if (f.m_multiSeek && f.m_seeksSent < static_cast<int>(f.m_logics.size()) &&
      s == statusRowLimitReached)
    s = statusRejectsUsedUp;
  // The reply replaced the rows the cache held, and their blob values go
  // with the 93 below.
  cache.reset();
  const auto fail = [&](short status) {
    cache.reset();
    m_stat = status;
    d.savedFindStatus = status;
  };
  // The read's buffer may still hold the request: no rows to serve.
  if (!isReplyStatus(s)) return fail(s);
  if (!cache.setReply(&f, std::min(m_datalen, sent)))
    return fail(statusDataBufferTooShort);
  // A count's rows carry no fields, so it asks for no blob values; a read
  // whose blob values did not come serves no row without them.
  if (blobFieldUsed() && !d.flag(tableBitCounting)) {
    short blobStatus = 0;
    blobHeader* blobs = fetchBlobHeader(blobStatus);
    if (blobs == nullptr && cache.rowCount() != 0)
      return fail(blobStatus != 0 ? blobStatus : statusDataBufferTooShort);
    cache.setBlobHeader(blobs);
  }
  m_stat = s;
  d.savedFindStatus = s;
  if (cache.rowCount() == 0 || d.flag(tableBitCounting)) {
    if (s == statusRejectsUsedUp && f.m_header.rejectCount != 0) m_stat = statusEndOfFile;
    return;
  }
  m_data = cache.moveCacheRow(0);
  m_datalen = m_tableDef->maxRecordLen;
  m_stat = cache.rowStatus();
  if (m_stat != 0) setSeekValueField(0);
  showCachedRow();
}

void table::showCachedRow() {
  tbimpl& d = *m_impl;
  // The engine's cursor stays where the read left it; a listed key without
  // a record (bookmark 0) is no record a write could act on.
  d.cursorOffRow = true;
  d.shownBookmark = d.recCache->bookmark();
  d.writtenRecordShown = false;
  d.partialRow = !d.activeFilter->selectsEveryField();
}

bool table::setSeekValueField(int row) {
  const filter& f = *m_impl->activeFilter;
  const keydef* key = keyDefAt(m_keynum);
  if (key == nullptr || key->validSegmentCount() == 0) return false;
  const std::size_t segments = static_cast<std::size_t>(key->validSegmentCount());
  if (f.m_seekValues.size() % segments != 0 || (key->segments[0].flags & keyFlagDuplicates))
    return false;
  const long entry = static_cast<long>(f.m_seeksSent) - f.m_lastSent + row;
  if (entry < 0 || static_cast<std::size_t>(entry + 1) * segments > f.m_seekValues.size())
    return false;
  const short kept = m_stat;
  for (std::size_t j = 0; j < segments; ++j)
    setFV(static_cast<short>(key->segments[j].fieldNum),
          f.m_seekValues[static_cast<std::size_t>(entry) * segments + j].c_str());
  m_stat = kept;
  return true;
}

// ---- The cursor under a served row --------------------------------------------------------

bool table::moveCursorTo(std::uint32_t bookmark) {
  const short keptStatus = m_stat;
  // A file without keys is read in physical order, which the engine knows
  // by key number -1; any other number names a key that file lacks.
  const char keptKey = m_keynum;
  if (m_tableDef != nullptr && m_tableDef->keyCount == 0) m_keynum = physicalOrder;
  readBesideRecord(opGetDirect, bookmark);
  m_keynum = keptKey;
  if (m_stat != 0) return false;
  m_stat = keptStatus;
  return true;
}

void table::readBesideRecord(std::uint16_t op, std::uint32_t bookmark, std::uint16_t keyLength) {
  tbimpl& d = *m_impl;
  // The record read lands in a scratch buffer: the record buffer holds the
  // row (perhaps changed by the program) and the rest of the reply. No
  // operation 93 follows, so the blob values the engine library keeps for
  // the rows shown and cached stay where they are.
  d.cursorScratch.resize(std::max<std::size_t>(m_buflen, sizeof bookmark));
  void* const keptData = m_data;
  const std::uint32_t keptLength = m_datalen;
  const std::uint16_t keptKeyLength = m_keylen;
  std::memcpy(d.cursorScratch.data(), &bookmark, sizeof bookmark);
  m_data = d.cursorScratch.data();
  m_datalen = static_cast<std::uint32_t>(d.cursorScratch.size());
  m_keylen = keyLength != 0 ? keyLength : m_keybuflen;
  nubo(op);
  m_data = keptData;
  m_datalen = keptLength;
  m_keylen = keptKeyLength;
}

void table::doDel(bool inkey) {
  tbimpl& d = *m_impl;
  const recordCache& cache = *d.recCache;
  // After an insert or update by key the record shown, and deleted, is the
  // one written, wherever it lies: the cursor is not on the reply's end.
  const bool lastRowShown = !inkey && !d.writtenRecordShown && cache.rowCount() != 0 &&
                            cache.bookmark() != 0 && cache.bookmark() == cache.lastBookmark();
  nstable::doDel(inkey);
  // The reply's last row is gone, so the cursor cannot go back to it; it
  // stands on that row's key after the delete, which is just where the
  // continuation of the read starts.
  if (m_stat == 0 && lastRowShown) d.cursorMoved = false;
}

bool table::placeCursorOnRecord() {
  tbimpl& d = *m_impl;
  if (!d.cursorOffRow) return true;
  if (d.shownBookmark == 0) {
    m_stat = statusNoCurrentRecord;
    return false;
  }
  // A failed move leaves the cursor off the row: the next write tries
  // again rather than act on whatever record the cursor stands on.
  if (!moveCursorTo(d.shownBookmark)) return false;
  d.cursorOffRow = false;
  // On the reply's last row the cursor stands just where the read left it.
  d.cursorMoved = d.shownBookmark != d.recCache->lastBookmark();
  return true;
}

bool table::keyValueFindsReplyEnd() {
  const keydef* key = keyDefAt(m_keynum);
  if (key == nullptr || !isUniqeKey(m_keynum)) return false;
  const filter& f = *m_impl->activeFilter;
  for (int s = 0; s < key->validSegmentCount(); ++s) {
    const fielddef* field = m_tableDef->segmentField(*key, s);
    if (field == nullptr || !f.selectsBytes(field->pos, field->pos + field->len)) return false;
  }
  return true;
}

bool table::returnToReplyEnd(std::uint16_t op) {
  tbimpl& d = *m_impl;
  if (moveCursorTo(d.recCache->lastBookmark())) return true;
  // Another client deleted that record (or holds it in a transaction): the
  // read goes on from its key value, the first record beyond it included.
  // That needs a unique key whose value the reply's rows hold.
  const short failed = m_stat;
  if (op == opStepNextExtended || op == opStepPreviousExtended || !keyValueFindsReplyEnd())
    return false;
  std::vector<unsigned char> lastRecord;
  if (!d.recCache->lastRecord(lastRecord)) return false;
  void* const keptData = m_data;
  m_data = lastRecord.data();
  const std::uint16_t keyLength = writeKeyData();
  m_data = keptData;
  readBesideRecord(isBackward(op) ? opGetLessThan : opGetGreater, 0, keyLength);
  if (m_stat != 0) {
    if (m_stat != statusEndOfFile) m_stat = failed;
    return false;
  }
  d.activeFilter->m_header.setType('U', 'C');
  return true;
}

}  // namespace qlm::db::protocol::nubo::client
