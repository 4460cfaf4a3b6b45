// The filtered record count: count-only extended gets whose batch size
// follows the time each takes, collecting the bookmarks of the matches.

#include <algorithm>
#include <cstdint>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"
#include "qlm/platform/clock.h"

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

namespace {

constexpr std::int16_t statusRejectsUsedUp = 60;
constexpr std::int16_t statusRowLimitReached = 64;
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

std::uint32_t table::doRecordCount(bool estimate, bool fromCurrent, eFindType direction) {
  tbimpl& d = *m_impl;
  filter* f = d.activeFilter;
  if (f == nullptr) return nstable::doRecordCount(estimate, fromCurrent, direction);

  const bool keyed = m_tableDef != nullptr && m_tableDef->keyCount != 0;
  std::uint16_t op;
  if (direction == findBackward)
    op = keyed ? opGetPreviousExtended : opStepPreviousExtended;
  else
    op = keyed ? opGetNextExtended : opStepNextExtended;

  const short statusBefore = m_stat;
  d.setFlag(tableBitCounting, true);
  unsigned batch = firstBatch;
  const std::uint32_t position = bookmark();
  const std::uint16_t keptReject = f->m_header.rejectCount;
  const std::uint16_t keptMaxRows = f->m_resultDef.maxRows;
  f->m_countOnly = true;
  // Every record is examined: a reject limit would end the count at the
  // first record that does not match.
  f->m_header.rejectCount = 0;
  d.bookMarksCount = 0;

  if (fromCurrent) {
    m_stat = statusBefore;
  } else if (op == opGetNextExtended) {
    seekFirst(0);
  } else if (op == opGetPreviousExtended) {
    seekLast(0);
  } else if (op == opStepNextExtended) {
    stepFirst(0);
  } else {
    stepLast(0);
  }

  std::uint32_t count = 0;
  f->m_resultDef.maxRows = static_cast<std::uint16_t>(batch);
  if (m_stat == 0) {
    f->m_header.setType('U', 'C');
    std::uint32_t tick = platform::tickCount();
    for (;;) {
      btrvGetExtend(op);
      const std::uint32_t elapsed = platform::tickCount() - tick;
      const short s = m_stat;
      if (s != 0 && s != statusEndOfFile && s != statusRejectsUsedUp &&
          s != statusRowLimitReached)
        break;
      const bool ended = s == statusEndOfFile || s == statusRowLimitReached;
      if (ended) m_stat = statusEndOfFile;
      batch = nextCountBatch(batch, elapsed);
      f->m_resultDef.maxRows = static_cast<std::uint16_t>(batch);
      const unsigned rows = d.recCache->rowCount();
      if (rows != 0) {
        setBookMarks(d.bookMarksCount + 1, static_cast<unsigned char*>(d.dataBak) + 2,
                     static_cast<unsigned short>(rows));
        if (m_stat == statusNoMemory) break;
      }
      count += rows;
      d.bookMarksCount = static_cast<std::int32_t>(count);
      bool cancel = false;
      onRecordCounting(count, cancel);
      if (ended || cancel) break;
      tick = platform::tickCount();
      f->m_header.setType('E', 'G');
    }
  }

  const short result = m_stat;
  f->m_countOnly = false;
  f->m_resultDef.maxRows = keptMaxRows;
  f->m_header.rejectCount = keptReject;
  // The count's rows are no rows of a read: nothing of them may be served.
  d.recCache->reset();
  d.savedFindStatus = 0;
  m_data = d.dataBak;
  seekByBookmark(position, 0);
  d.setFlag(tableBitCounting, false);
  m_stat = result == statusEndOfFile ? 0 : result;
  return count;
}

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm
