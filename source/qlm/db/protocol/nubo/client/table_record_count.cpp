// The filtered record count: count-only extended gets whose batch size
// follows the time each takes, collecting the bookmarks of the matches.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"
#include "qlm/platform/clock.h"

namespace qlm::db::protocol::nubo::client {

namespace {

constexpr unsigned firstBatch = 100;
constexpr unsigned largestBatch = 9500;
// The time one request should take at the measured rate.
constexpr double targetMilliseconds = 100.0;

}  // namespace

unsigned nextCountBatch(unsigned batch, std::uint32_t elapsedMilliseconds) {
  double size = elapsedMilliseconds == 0
                    ? 2.0 * batch
                    : targetMilliseconds / elapsedMilliseconds * batch;
  size = std::min<double>(std::max<double>(size, 1.0), largestBatch);
  return static_cast<unsigned>(size);
}

void table::onRecordCounting(unsigned int, bool&) {}

// A count is no step of a read in progress: the read's rows, its cache,
// its place in its key list, the record shown (and its refusal of updates)
// and the program's record buffer come back as they were, also when the
// program's onRecordCounting throws. The count sends its requests from a
// record cache of its own and stands on a record buffer of its own, so the
// read's reply and a lent record buffer are never written; it positions
// without reading the record's blob values, which would replace those of
// the rows shown. When the engine's cursor cannot come back to the record
// shown (another client deleted it), the count says so in its status and
// the table's writes fail rather than act on the record the count left the
// cursor on.
struct table::countScope {
  countScope(table& tb, std::uint32_t position, short& returnStatus)
      : tb(tb), d(*tb.m_impl), f(*d.activeFilter), position(position), returnStatus(returnStatus),
        countCache(&tb), keptFields(f.m_fields) {
    returnStatus = 0;
    countBuffer = static_cast<unsigned char*>(std::calloc(1, std::max<std::uint32_t>(tb.m_buflen, 1)));
    if (countBuffer == nullptr) return;
    d.dataBak = countBuffer;
    d.dataBakSize = tb.m_buflen;
    d.recCache = &countCache;
    d.cursorMoved = false;
    d.setFlag(tableBitCounting, true);
    // Every record is examined: a reject limit would end the count at the
    // first record that does not match.
    f.m_header.rejectCount = 0;
  }

  ~countScope() {
    if (countBuffer == nullptr) return;
    f.m_fields = keptFields;
    f.m_countOnly = keptCountOnly;
    f.m_header = keptHeader;
    f.m_resultDef = keptResultDef;
    f.m_seeksSent = keptSeeksSent;
    f.m_lastSent = keptLastSent;
    f.m_logicsToSend = keptLogicsToSend;
    f.m_direction = keptDirection;
    std::free(countBuffer);
    showProgramState();
    d.savedFindStatus = keptFindStatus;
    d.setFlag(tableBitCounting, keptCounting);
    comeBack();
  }

  countScope(const countScope&) = delete;
  countScope& operator=(const countScope&) = delete;

  bool ready() const { return countBuffer != nullptr; }

  // The program's onRecordCounting, called with the table as the program
  // knows it: its record buffer, its read and its selection. What the hook
  // changes there (a field value, a lent buffer, the key number) stays; the
  // calls that would disturb the count are refused while it runs.
  void callHook(unsigned count, bool& cancel) {
    struct hookCall {
      countScope& scope;
      unsigned char* const countData;
      const std::uint32_t countDataSize;
      const std::vector<resultField*> countFields;
      const char countKey;
      // The count's status: what the hook's calls answer is the hook's.
      const short countStatus;
      explicit hookCall(countScope& s)
          : scope(s), countData(s.d.dataBak), countDataSize(s.d.dataBakSize),
            countFields(s.f.m_fields), countKey(s.tb.m_keynum), countStatus(s.tb.m_stat) {
        scope.f.m_fields = scope.keptFields;
        scope.showProgramState();
        scope.tb.setRefusal(statusRefusedWhileCounting);
      }
      ~hookCall() {
        table& tb = scope.tb;
        tbimpl& d = scope.d;
        tb.setRefusal(0);
        scope.keptBuffer = d.dataBak;
        scope.keptBufferSize = d.dataBakSize;
        scope.keptData = tb.m_data;
        scope.keptLength = tb.m_datalen;
        scope.keptKey = tb.m_keynum;
        scope.keptCursorOffRow = d.cursorOffRow;
        scope.keptShownBookmark = d.shownBookmark;
        scope.keptCursorMoved = d.cursorMoved;
        scope.keptWrittenRecordShown = d.writtenRecordShown;
        scope.keptPartialRow = d.partialRow;
        d.dataBak = countData;
        d.dataBakSize = countDataSize;
        d.recCache = &scope.countCache;
        d.cursorMoved = false;
        tb.m_data = countData;
        tb.m_keynum = countKey;
        tb.m_stat = countStatus;
        scope.f.m_fields = countFields;
      }
    } call(*this);
    tb.onRecordCounting(count, cancel);
  }

private:
  void showProgramState() {
    d.dataBak = keptBuffer;
    d.dataBakSize = keptBufferSize;
    d.recCache = keptCache;
    tb.m_data = keptData;
    tb.m_datalen = keptLength;
    tb.m_keynum = keptKey;
    d.cursorOffRow = keptCursorOffRow;
    d.shownBookmark = keptShownBookmark;
    d.cursorMoved = keptCursorMoved;
    d.writtenRecordShown = keptWrittenRecordShown;
    d.partialRow = keptPartialRow;
  }

  // Puts the engine's cursor back on the record shown. When it cannot, the
  // record shown stays the one writes must find, and the count reports the
  // engine's answer; a count that had no record to come back to leaves
  // writes nothing to act on.
  void comeBack() {
    if (position == 0) {
      if (!keptCursorOffRow) d.shownBookmark = 0;
      d.cursorOffRow = true;
      return;
    }
    const short keptStatus = tb.m_stat;
    if (tb.moveCursorTo(position)) return;
    returnStatus = tb.m_stat;
    tb.m_stat = keptStatus;
    d.cursorOffRow = true;
    d.shownBookmark = position;
  }

public:
  table& tb;
  tbimpl& d;
  filter& f;
  // The record shown, where the engine's cursor goes back to (0: none).
  const std::uint32_t position;
  // The engine's answer when the cursor could not go back there, else 0.
  short& returnStatus;
  recordCache countCache;
  unsigned char* countBuffer = nullptr;

  const std::vector<resultField*> keptFields;
  const bool keptCountOnly = f.m_countOnly;
  const header keptHeader = f.m_header;
  const resultDef keptResultDef = f.m_resultDef;
  const int keptSeeksSent = f.m_seeksSent;
  const int keptLastSent = f.m_lastSent;
  const unsigned keptLogicsToSend = f.m_logicsToSend;
  const eFindType keptDirection = f.m_direction;
  const short keptFindStatus = d.savedFindStatus;
  const bool keptCounting = d.flag(tableBitCounting);
  recordCache* const keptCache = d.recCache;
  // The program's side, which its hook may change.
  unsigned char* keptBuffer = d.dataBak;
  std::uint32_t keptBufferSize = d.dataBakSize;
  void* keptData = tb.m_data;
  std::uint32_t keptLength = tb.m_datalen;
  char keptKey = tb.m_keynum;
  bool keptCursorOffRow = d.cursorOffRow;
  std::uint32_t keptShownBookmark = d.shownBookmark;
  bool keptCursorMoved = d.cursorMoved;
  bool keptWrittenRecordShown = d.writtenRecordShown;
  bool keptPartialRow = d.partialRow;
};

std::uint32_t table::doRecordCount(bool estimate, bool fromCurrent, eFindType direction) {
  tbimpl& d = *m_impl;
  // A count from the count's own hook would take apart what the running
  // count holds.
  if (refused()) return 0;
  filter* f = d.activeFilter;
  if (f == nullptr) return nstable::doRecordCount(estimate, fromCurrent, direction);

  const short statusBefore = m_stat;
  // bookmark() puts the engine's cursor on the row the program sees, which
  // is where a count from the current record starts; the count must not
  // move it back to the end of the read's reply first.
  std::uint32_t position = bookmark();
  // The status of a record shown that is gone (another client deleted it).
  const short lostStatus = m_stat != 0 && d.cursorOffRow && d.shownBookmark != 0 ? m_stat : 0;
  if (m_stat != 0) position = 0;  // no current record to come back to

  std::uint32_t count = 0;
  short result;
  short returnStatus = 0;
  {
    countScope scope(*this, position, returnStatus);
    if (!scope.ready()) {
      m_stat = statusNoMemory;
      return 0;
    }
    d.bookMarksCount = 0;
    if (f->m_multiSeek && (nsdb() == nullptr || !nsdb()->isUseOstrel()))
      m_stat = statusFilterError;  // only the engine library reads lists of keys
    else if (f->m_multiSeek)
      count = countListedKeys(scope);
    else
      count = countMatches(scope, direction, fromCurrent, statusBefore);
    result = m_stat;
  }
  if (result == statusEndOfFile) result = 0;
  // A count that could not bring the engine's cursor back to the record
  // shown left it elsewhere: a read serving a reply goes back to that
  // reply's end before it reads on. When the record shown was that end and
  // is gone, only its key value can say where the reply ended; without one
  // the read cannot go on, and the count says so as it does for a record
  // shown that it could not come back to.
  const recordCache& cache = *d.recCache;
  if (cache.rowCount() != 0 && (position == 0 || returnStatus != 0)) {
    d.cursorMoved = true;
    if (lostStatus != 0 && returnStatus == 0 && d.shownBookmark == cache.lastBookmark() &&
        !keyValueFindsReplyEnd())
      returnStatus = lostStatus;
  }
  // The count's own failure comes first; else that the cursor could not
  // come back to the record shown.
  m_stat = result != 0 ? result : returnStatus;
  return count;
}

std::uint32_t table::countMatches(countScope& scope, eFindType direction, bool fromCurrent,
                                  short statusBefore) {
  tbimpl& d = *m_impl;
  filter* f = d.activeFilter;
  const bool keyed = m_tableDef != nullptr && m_tableDef->keyCount != 0;
  std::uint16_t op;
  if (direction == findBackward)
    op = keyed ? opGetPreviousExtended : opStepPreviousExtended;
  else
    op = keyed ? opGetNextExtended : opStepNextExtended;
  f->m_countOnly = true;

  if (fromCurrent) {
    m_stat = statusBefore;
  } else if (op == opGetNextExtended) {
    readBesideRecord(opGetFirst);
  } else if (op == opGetPreviousExtended) {
    readBesideRecord(opGetLast);
  } else if (op == opStepNextExtended) {
    readBesideRecord(opStepFirst);
  } else {
    readBesideRecord(opStepLast);
  }

  unsigned batch = firstBatch;
  std::uint32_t count = 0;
  f->m_resultDef.maxRows = static_cast<std::uint16_t>(batch);
  if (m_stat != 0) return 0;
  f->m_header.setType('U', 'C');
  std::uint32_t tick = platform::tickCount();
  for (;;) {
    btrvGetExtend(op);
    const std::uint32_t elapsed = platform::tickCount() - tick;
    const short s = m_stat;
    if (s != 0 && s != statusEndOfFile && s != statusRejectsUsedUp && s != statusRowLimitReached)
      break;
    const bool ended = s == statusEndOfFile || s == statusRowLimitReached;
    if (ended) m_stat = statusEndOfFile;
    batch = nextCountBatch(batch, elapsed);
    f->m_resultDef.maxRows = static_cast<std::uint16_t>(batch);
    const unsigned rows = d.recCache->rowCount();
    if (rows != 0) {
      // Count-only rows are bookmark entries as they stand.
      setBookMarks(d.bookMarksCount + 1, d.recCache->rows(),
                   static_cast<unsigned short>(rows));
      if (m_stat == statusNoMemory) break;
    }
    count += rows;
    d.bookMarksCount = static_cast<std::int32_t>(count);
    bool cancel = false;
    scope.callHook(count, cancel);
    if (ended || cancel) break;
    tick = platform::tickCount();
    f->m_header.setType('E', 'G');
  }
  return count;
}

std::uint32_t table::countListedKeys(countScope& scope) {
  tbimpl& d = *m_impl;
  filter& f = *d.activeFilter;
  // A count-only row of a key nobody has looks like the row of a record
  // whose bookmark is that key's status; rows of one byte of the record
  // tell the two apart by their length.
  resultField probe;
  probe.len = 1;
  probe.pos = 0;
  // The count's scope puts the program's selection back.
  f.m_fields.assign(1, &probe);
  f.m_seeksSent = 0;
  m_stat = 0;
  std::uint32_t count = 0;
  std::vector<unsigned char> marks;
  while (f.m_seeksSent < static_cast<int>(f.m_logics.size())) {
    const int sentBefore = f.m_seeksSent;
    btrvGetExtend(opMultiSeekExtended);
    const short s = m_stat;
    if (s != 0 && s != statusEndOfFile && s != statusRejectsUsedUp && s != statusRowLimitReached)
      break;
    m_stat = statusEndOfFile;
    const unsigned char* row = d.recCache->rows();
    marks.clear();
    for (unsigned r = 0; r < d.recCache->rowCount(); ++r) {
      std::uint16_t length;
      std::memcpy(&length, row, sizeof length);
      if (length != 0) {
        marks.insert(marks.end(), 2, 0);
        marks.insert(marks.end(), row + 2, row + bookmarkEntrySize);
      }
      row += bookmarkEntrySize + length;
    }
    const unsigned found = static_cast<unsigned>(marks.size() / bookmarkEntrySize);
    if (found != 0) {
      setBookMarks(d.bookMarksCount + 1, marks.data(), static_cast<unsigned short>(found));
      if (m_stat == statusNoMemory) break;
    }
    count += found;
    d.bookMarksCount = static_cast<std::int32_t>(count);
    bool cancel = false;
    scope.callHook(count, cancel);
    if (cancel || f.m_seeksSent == sentBefore) break;
  }
  return count;
}

}  // namespace qlm::db::protocol::nubo::client
