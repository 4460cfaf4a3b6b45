// Moving data and definitions in bulk: copying every record of one table
// into another, rewriting a table's file after its definition changed, and
// copying every definition of another schema dictionary.

#include "qlm/db/protocol/nubo/client/database.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const short cancelled = -1;
const short physicalOrder = -1;
const int skipUnreadable = -1;
const short statusIoError = 2;
const int maxMappedFields = 256;
const short copyTransactionBias = 1700;
const short backupSlot = dbdef::maxTableId;
const char exclusiveMode = -4;
const std::uint16_t preallocationFlag = 0x0004;

// Where a source field goes in the destination.
struct fieldMapping {
  short dest = -1;       // -1: no destination field of that name
  bool viaText = false;  // types or lengths differ
};

std::vector<fieldMapping> mapFields(const tabledef* destDef, const tabledef* srcDef) {
  const int count = std::min<int>(srcDef->fieldCount, maxMappedFields);
  std::vector<fieldMapping> map(static_cast<std::size_t>(count));
  const fielddef* from = srcDef->fieldDefs();
  const fielddef* to = destDef->fieldDefs();
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < destDef->fieldCount; ++j) {
      if (std::strncmp(from[i].m_name, to[j].m_name, sizeof from[i].m_name) != 0) continue;
      map[i].dest = static_cast<short>(j);
      map[i].viaText = from[i].type != ft_lvar &&
                       (from[i].type != to[j].type || from[i].len != to[j].len);
      break;
    }
  }
  return map;
}

// The table URI with its file name's extension (the text from the last '.'
// of the file name) removed, plus suffix.
tstring workFileUri(const _TCHAR* tableUri, const _TCHAR* suffix) {
  tstring text = tableUri;
  const tstring::size_type nameStart = text.find_last_of(_T("\\/="));
  const tstring::size_type dot = text.rfind(_T('.'));
  if (dot != tstring::npos && (nameStart == tstring::npos || dot > nameStart)) text.resize(dot);
  return text + suffix;
}

// One record copy: the source, the destination and the settings.
class recordCopier {
public:
  recordCopier(database& db, table* dest, table* src, bool imageCopy, int imageOffset,
               short keyNum, int skipMode, bool keepEvery)
      : m_db(db), m_dest(dest), m_src(src), m_imageCopy(imageCopy), m_imageOffset(imageOffset),
        m_keyNum(keyNum), m_skipMode(skipMode), m_keepEvery(keepEvery) {}

  short run();

private:
  void readFirst() {
    if (m_keyNum == physicalOrder) return m_src->stepFirst();
    m_src->setKeyNum(static_cast<char>(m_keyNum));
    m_src->seekFirst();
  }
  void readNext() {
    if (m_keyNum == physicalOrder) m_src->stepNext();
    else m_src->seekNext();
  }
  // Steps over records that cannot be read; false when the copy ends.
  bool skipUnreadableRecords();
  // Fills the destination's record from the current source record.
  short fillRecord();
  bool reportProgress() {
    bool cancel = false;
    m_db.onCopyDataInternal(m_dest, m_total, m_done, cancel);
    return !cancel;
  }

  database& m_db;
  table* m_dest;
  table* m_src;
  bool m_imageCopy;
  int m_imageOffset;
  short m_keyNum;
  int m_skipMode;
  // A record that would be left behind fails the copy instead.
  bool m_keepEvery;
  std::vector<fieldMapping> m_map;
  int m_total = 0;
  int m_done = 1;
  int m_skipped = 0;
};

bool recordCopier::skipUnreadableRecords() {
  while (m_src->stat() != 0) {
    if (m_src->stat() == statusEndOfFile || m_skipMode != skipUnreadable || m_keepEvery)
      return false;
    if (m_skipped + m_done > m_total && m_src->stat() != statusIoError) return false;
    // How many records lie behind the unreadable one, counted from the end.
    int left = 0;
    std::uint32_t earliest = 0;
    for (m_src->stepLast(); m_src->stat() == 0; m_src->stepPrev()) {
      ++left;
      earliest = m_src->bookmark();
    }
    if (left == 0) return false;
    // The earliest record counted is the first readable one behind the
    // unreadable: it is copied, and the records between were skipped.
    m_src->seekByBookmark(earliest);
    if (m_src->stat() != 0) return false;
    m_skipped = m_total - left - (m_done - 1);
  }
  return true;
}

short recordCopier::fillRecord() {
  unsigned char* to = static_cast<unsigned char*>(m_dest->data());
  const unsigned char* from = static_cast<const unsigned char*>(m_src->data());
  if (m_imageCopy) {
    if (m_imageOffset < 0 ||
        std::uint64_t(m_imageOffset) + m_src->datalen() > m_dest->buflen())
      return statusNoMemory;
    std::memset(to, 0, std::size_t(m_imageOffset));
    std::memcpy(to + m_imageOffset, from, m_src->datalen());
    return 0;
  }
  const fielddef* srcFields = m_src->tableDef()->fieldDefs();
  const fielddef* destFields = m_dest->tableDef()->fieldDefs();
  for (std::size_t i = 0; i < m_map.size(); ++i) {
    const short d = m_map[i].dest;
    if (d < 0) continue;
    if (m_map[i].viaText) {
      m_dest->setFV(d, m_src->getFVstr(static_cast<short>(i)));
    } else {
      // Copies of the lengths: fielddef is packed, and std::min takes references.
      const std::size_t length = std::min<std::size_t>(srcFields[i].len, destFields[d].len);
      std::memcpy(to + destFields[d].pos, from + srcFields[i].pos, length);
    }
  }
  return 0;
}

short recordCopier::run() {
  const tabledef* destDef = m_dest->tableDef();
  const tabledef* srcDef = m_src->tableDef();
  const bool plainInsert = containsText(destDef->fileName(), _T("rep.dat"));
  m_map = mapFields(destDef, srcDef);
  m_total = static_cast<int>(m_src->recordCount(true, false, nstable::findForward));

  readFirst();
  for (;;) {
    if (!skipUnreadableRecords()) break;
    m_dest->clearBuffer();
    const short filled = fillRecord();
    if (filled != 0) return filled;
    if (!reportProgress()) return cancelled;
    ++m_done;
    if (plainInsert) m_dest->insertRaw(m_src->datalen());
    else m_dest->insert();
    const short inserted = m_dest->stat();
    if (inserted == statusVariableLength || inserted == statusDuplicateKey) {
      if (m_keepEvery) return inserted;
      ++m_skipped;
    } else if (inserted != 0) {
      return inserted;
    }
    readNext();
  }
  if (m_skipped > 0 && m_skipMode == skipUnreadable && !reportProgress()) return cancelled;
  return m_src->stat() == statusEndOfFile ? 0 : m_src->stat();
}

}  // namespace

short database::copyTableData(table* dest, table* src, bool imageCopy, int imageOffset,
                              short keyNum, int skipMode) {
  if (dest == nullptr || src == nullptr || dest->tableDef() == nullptr ||
      src->tableDef() == nullptr)
    return statusNotOpen;
  return recordCopier(*this, dest, src, imageCopy, imageOffset, keyNum, skipMode, false).run();
}

// The engine never answers an owner name's mode, so it is probed on the
// file of the backup definition: a file that opens without a name for
// writing has none; one that opens without a name only for reading (a
// clear-owner call refused with 46, changing nothing) lets everybody read;
// one that does not open without its name (51) lets nobody.
database::ownerProtection database::probeOwnerProtection() {
  table* probe = openTable(backupSlot, 0, false, nullptr);
  if (probe == nullptr) {
    if (m_stat != statusWrongOwner) return ownerProtection::none;
    m_stat = 0;
    return ownerProtection::full;
  }
  probe->clearOwnerName();
  const short cleared = probe->stat();
  probe->release();
  m_stat = 0;
  return cleared == statusAccessDenied ? ownerProtection::readWithout : ownerProtection::none;
}

void database::convertTable(short tableId, bool imageCopy, const _TCHAR* ownerName) {
  doConvertTable(tableId, imageCopy, ownerName);
}

void database::doConvertTable(short tableId, bool imageCopy, const _TCHAR* ownerName) {
  m_stat = 0;
  dbdef* def = dbDef();
  if (def == nullptr || !isOpened()) {
    m_stat = statusDatabaseNotOpened;
    return;
  }
  if (def->tableDefs(backupSlot) == nullptr) {
    m_stat = statusNoBackup;
    return;
  }
  const ownerProtection protection = probeOwnerProtection();
  if (m_stat != 0) return;
  // A file everybody may read opens without its owner name, but the
  // converted file could not get that name back.
  if (protection != ownerProtection::none && isEmptyText(ownerName)) {
    m_stat = statusWrongOwner;
    return;
  }
  table* src = openTable(backupSlot, exclusiveMode, false, ownerName);
  if (src == nullptr) return;

  tabledef* newDef = def->tableDefs(tableId);
  _TCHAR tableUri[uriBufferSize];
  if (newDef == nullptr || getTableUri(tableUri, tableId) == nullptr) {
    if (m_stat == 0) m_stat = statusTableIndex;
    src->release();
    return;
  }
  const std::uint32_t estimate = src->recordCount(true, false, nstable::findForward);
  const std::uint32_t perPage = std::max<std::uint32_t>(newDef->maxRecordLen, 1);
  newDef->preAlloc = static_cast<std::uint16_t>(std::min<std::uint32_t>(estimate / 4096 / perPage, 0xFFFF));
  newDef->flags |= preallocationFlag;

  const tstring workUri = workFileUri(tableUri, _T("_conv_dest.tmp"));
  // A work file left by a convert that died goes first. One that a running
  // convert holds open cannot be dropped, and the create below refuses.
  nsdatabase::dropTable(workUri.c_str());
  m_stat = 0;
  table* dest = nullptr;
  if (createTable(tableId, workUri.c_str()))
    dest = openTable(tableId, exclusiveMode, true, nullptr, workUri.c_str());
  if (dest != nullptr && protection != ownerProtection::none) {
    // The converted file keeps the owner name and whether it lets everybody
    // read; an encryption bit of the mode cannot be read back.
    dest->setOwnerName(ownerName, protection == ownerProtection::readWithout ? 1 : 0);
    if (dest->stat() != 0) {
      m_stat = dest->stat();
      dest->release();
      dest = nullptr;
      nsdatabase::dropTable(workUri.c_str());
      src->release();
      return;
    }
  }
  if (dest == nullptr) {
    if (m_stat == 0) m_stat = statusFileNotFound;
    src->release();
    return;
  }

  beginTrn(copyTransactionBias);
  short result = m_stat;
  if (result == 0) {
    dest->setNoUpdateTimeStamp(true);
    const std::uint32_t count = src->recordCount(false, false, nstable::findForward);
    if (src->stat() != 0)
      result = src->stat();
    else if (count != 0)
      result = recordCopier(*this, dest, src, imageCopy, 0, physicalOrder, skipUnreadable, true)
                   .run();
    if (result == 0) {
      endTrn();
      result = m_stat;
    } else {
      abortTrn();
    }
  }
  dest->release();
  src->release();
  if (result != 0) {
    // The table file was never touched; the work file goes.
    nsdatabase::dropTable(workUri.c_str());
    m_stat = result;
    return;
  }

  if (isUseOstrel()) {
    swapTablename(workUri.c_str(), tableUri);
    const short swapped = m_stat;
    // After the exchange the work file holds the old data; before it, a
    // copy nobody needs.
    nsdatabase::dropTable(workUri.c_str());
    if (swapped != 0) m_stat = swapped;
    return;
  }
  const tstring oldUri = workFileUri(tableUri, _T("_conv_src.tmp"));
  rename(tableUri, oldUri.c_str());
  if (m_stat != 0) return;
  rename(workUri.c_str(), tableUri);
  if (m_stat != 0) {
    const short failed = m_stat;
    rename(oldUri.c_str(), tableUri);
    m_stat = failed;
    return;
  }
  nsdatabase::dropTable(oldUri.c_str());
}

short database::assignSchemaData(dbdef* source) {
  dbdef* target = dbDef();
  if (source == nullptr || target == nullptr) return statusDatabaseNotOpened;
  beginTrn(copyTransactionBias);
  if (m_stat != 0) return m_stat;
  const int total = source->tableCount();
  int done = 1;
  std::vector<short> added;
  // All or nothing: what this call put into the target's memory goes again
  // when its transaction does not commit.
  auto undo = [&]() {
    abortTrn();
    for (short id : added) target->forgetDefinition(id);
  };
  for (short id = 0; id <= source->tableCount(); ++id) {
    tabledef* from = source->tableDefs(id);
    if (from != nullptr) {
      tabledef header;
      std::memcpy(static_cast<void*>(&header), from, sizeof header);
      header.fieldCount = 0;
      header.keyCount = 0;
      target->insertTable(&header);
      if (target->stat() != 0) break;
      added.push_back(id);
      for (int i = 0; i < from->fieldCount; ++i) {
        fielddef* f = target->insertField(id, static_cast<short>(i));
        if (f == nullptr) break;
        std::memcpy(f, &source->tableDefs(id)->fieldDefs()[i], sizeof(fielddef));
      }
      for (int k = 0; target->stat() == 0 && k < from->keyCount; ++k) {
        keydef* key = target->insertKey(id, static_cast<short>(k));
        if (key == nullptr) break;
        std::memcpy(key, &source->tableDefs(id)->keyDefs()[k], sizeof(keydef));
      }
      if (target->stat() == 0) target->updateTableDef(id, true);
      if (target->stat() != 0) break;
    }
    bool cancel = false;
    onCopyDataInternal(nullptr, total, done, cancel);
    if (cancel) {
      undo();
      return cancelled;
    }
    ++done;
  }
  const short sourceStatus = source->stat();
  const bool sourceFine = sourceStatus == 0 || sourceStatus == statusKeyNotFound ||
                          sourceStatus == statusEndOfFile;
  if (sourceFine && target->stat() == 0) {
    endTrn();
    if (m_stat == 0) return 0;
    const short failed = m_stat;
    for (short id : added) target->forgetDefinition(id);
    return failed;
  }
  undo();
  return sourceFine ? target->stat() : sourceStatus;
}

}  // namespace qlm::db::protocol::nubo::client
