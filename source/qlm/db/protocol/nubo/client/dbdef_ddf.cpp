// The schema dictionary over DDF dictionary files (FILE.DDF, FIELD.DDF,
// INDEX.DDF): creating the three files, building every definition from them
// at open, and writing one table's rows whenever a definition is stored.
//
// Every step reports its first failure: a schema read in part, or rows
// written in part, must never look like success.

#include <cstdio>
#include <cstring>
#include <memory>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/dbdef_impl.h"
#include "qlm/db/protocol/nubo/client/ddf_files.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/rtl/trim.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const short opDeleteRows = 4;
const std::uint16_t fillerType = 255;  // Nullindicator: a byte no field names
const std::uint8_t noKey = 255;
// Field types above this one are kept behind every other field.
const std::uint8_t lastPlacedTypes = 226;
// Key numbers and segments a key definition can hold.
const unsigned int ddfMaxKeyNumber = 128;
const unsigned int ddfMaxFieldNumber = 255;
const std::uint16_t ddfTransactionBias = 200;

const std::size_t createBufferSize = 512;
const unsigned int createDataLength = 412;
const std::uint16_t ddfPageSize = 4096;

// The owner names the three files carry when the program gives none.
// Dictionaries written by other programs are protected by exactly these
// (ten characters, the most an owner name holds); never log or show them.
const _TCHAR builtInFileOwner[] = _T("~~AJ~~~~i\\");
const _TCHAR builtInFieldOwner[] = _T("~~JR~~~~h\\");
const _TCHAR builtInIndexOwner[] = _T("~~XZ~~~~d\\");

// Deletes every row of a FIELD.DDF or INDEX.DDF file that belongs to fileId,
// through the current key, which must lead with the file id. 0 when the
// rows are gone, else the status of the read or delete that failed.
template <class ddfRows>
short deleteRowsOfFile(ddfRows* rows, std::uint16_t fileId) {
  for (;;) {
    rows->fileId = fileId;
    rows->seek();
    if (rows->stat() != 0) break;
    rows->del();
    if (rows->stat() != 0) return rows->stat();
  }
  if (rows->stat() != statusKeyNotFound && rows->stat() != statusEndOfFile) return rows->stat();
  return 0;
}

struct segmentSpec {
  std::uint16_t position;
  std::uint16_t length;
  std::uint16_t flags;
  std::uint8_t type;
};

const std::uint8_t typeString = 0;
const std::uint8_t typeUnsigned = 14;

const segmentSpec fileSegments[] = {{1, 2, 0x104, typeUnsigned}, {3, 20, 0x502, typeString}};
const segmentSpec fieldSegments[] = {
    {1, 2, 0x104, typeUnsigned}, {3, 2, 0x107, typeUnsigned},  {5, 20, 0x503, typeString},
    {3, 2, 0x116, typeUnsigned}, {5, 20, 0x502, typeString},   {3, 2, 0x117, typeUnsigned},
    {26, 2, 0x117, typeUnsigned}, {30, 1, 0x107, typeUnsigned}};
const segmentSpec indexSegments[] = {{1, 2, 0x105, typeUnsigned},
                                     {3, 2, 0x105, typeUnsigned},
                                     {1, 2, 0x116, typeUnsigned},
                                     {5, 2, 0x116, typeUnsigned},
                                     {7, 2, 0x106, typeUnsigned}};

// Creates one dictionary file from its segments (keys end where a segment
// has no "another segment follows" flag).
template <std::size_t N>
void createDdfFile(nsdatabase* db, const tstring& path, std::uint16_t recordLength,
                   const segmentSpec (&segments)[N]) {
  unsigned char buffer[createBufferSize] = {};
  fileSpec* spec = reinterpret_cast<fileSpec*>(buffer);
  spec->recLen = recordLength;
  spec->pageSize = ddfPageSize;
  keySpec* key = spec->keySpecs();
  for (std::size_t i = 0; i < N; ++i) {
    key[i].keyPos = segments[i].position;
    key[i].keyLen = segments[i].length;
    key[i].flags = segments[i].flags;
    key[i].extendedType = segments[i].type;
    if ((segments[i].flags & keyFlagSegmented) == 0) ++spec->indexCount;
  }
  db->createTable(buffer, createDataLength, path.c_str(), 0);
}

// The three handles of one call, released (and so closed) with it.
struct ddfHandles {
  explicit ddfHandles(nsdatabase* db)
      : file(new fileDDF(db)), field(new fieldDDF(db)), index(new indexDDF(db)) {}
  ~ddfHandles() {
    index->release();
    field->release();
    file->release();
  }
  ddfHandles(const ddfHandles&) = delete;
  ddfHandles& operator=(const ddfHandles&) = delete;

  bool made() const { return file->nsdb() && field->nsdb() && index->nsdb(); }
  // Opens the three in order; the first failing status, or 0.
  short open(const _TCHAR* dir, char mode, const _TCHAR* owner) {
    const bool given = !isEmptyText(owner);
    file->open(dir, mode, given ? owner : builtInFileOwner);
    if (file->stat() != 0) return file->stat();
    field->open(dir, mode, given ? owner : builtInFieldOwner);
    if (field->stat() != 0) return field->stat();
    index->open(dir, mode, given ? owner : builtInIndexOwner);
    return index->stat();
  }

  fileDDF* file;
  fieldDDF* field;
  indexDDF* index;
};

// The bytes of a stored name with trailing blanks removed.
void trimmedName(char* out, const char* name) {
  std::strcpy(out, name);
  rtl::strtrimA(out);
}

// Moves field k behind every other field, keeping key segments on it.
void moveFieldToEnd(tabledef* def, int k) {
  fielddef* fields = def->fieldDefs();
  const int last = def->fieldCount - 1;
  if (k >= last) return;
  const fielddef moved = fields[k];
  std::memmove(fields + k, fields + k + 1, sizeof(fielddef) * std::size_t(last - k));
  fields[last] = moved;
  keydef* keys = def->keyDefs();
  for (int i = 0; i < def->keyCount; ++i) {
    for (int s = 0; s < keys[i].validSegmentCount(); ++s) {
      std::uint8_t& n = keys[i].segments[s].fieldNum;
      if (n == k) n = static_cast<std::uint8_t>(last);
      else if (n > k && n <= last) --n;
    }
  }
}

}  // namespace

unsigned short dbdef::getDDFNewTableIndex() {
  unsigned short highest = 0;
  for (int id = 0; id <= m_impl->tableCount; ++id) {
    const tabledef* def = tableDefs(id);
    if (def != nullptr && def->ddfid > highest) highest = def->ddfid;
  }
  return static_cast<unsigned short>(highest + 1);
}

unsigned short dbdef::getDDFNewFieldIndex() {
  dbdimple& d = *m_impl;
  if (d.ddfFieldId == 0) {
    for (int id = 0; id <= d.tableCount; ++id) {
      tabledef* def = tableDefs(id);
      if (def == nullptr) continue;
      const fielddef* fields = def->fieldDefs();
      for (int i = 0; i < def->fieldCount; ++i)
        if (fields[i].ddfid > d.ddfFieldId) d.ddfFieldId = fields[i].ddfid;
    }
  }
  return ++d.ddfFieldId;
}

// ---- Creating -----------------------------------------------------------------------

void dbdef::createDDF(const _TCHAR* uri) {
  nsdatabase* db = nsdb();
  if (db == nullptr) {
    m_stat = statusNotOpen;
    return;
  }
  _TCHAR dir[database::uriBufferSize];
  getDirURI(uri, dir);
  m_stat = 0;
  createDdfFile(db, fileUnderRoot(dir, fileDDF::fileName), fileDDF::recordLength, fileSegments);
  if ((m_stat = db->stat()) != 0) return;
  createDdfFile(db, fileUnderRoot(dir, fieldDDF::fileName), fieldDDF::recordLength,
                fieldSegments);
  if ((m_stat = db->stat()) != 0) return;
  createDdfFile(db, fileUnderRoot(dir, indexDDF::fileName), indexDDF::recordLength,
                indexSegments);
  m_stat = db->stat();
}

// ---- Reading ------------------------------------------------------------------------

void dbdef::openDdf(const _TCHAR* dir, char mode, const _TCHAR* ownerName) {
  dbdimple& d = *m_impl;
  m_stat = 0;
  copyBounded(d.ddfOwner, sizeof d.ddfOwner / sizeof d.ddfOwner[0], ownerName);
  ddfHandles h(nsdb());
  if (!h.made()) {
    m_stat = statusWrongOwner;
    return;
  }
  if ((m_stat = h.open(dir, mode, d.ddfOwner)) != 0) return;

  // Definitions read here are the store's own: inserting them writes nothing.
  const bool wasNoStore = d.noStore;
  d.noStore = true;
  readDdfTables(h.file, h.field, h.index);
  d.noStore = wasNoStore;
}

void dbdef::readDdfTables(fileDDF* filePtr, fieldDDF* field, indexDDF* index) {
  short nextId = 1;
  fileDDF& file = *filePtr;
  file.setKeyNum(1);
  for (file.seekFirst(); file.stat() == 0; file.seekNext()) {
    tabledef header;
    std::memset(static_cast<void*>(&header), 0, sizeof header);
    char text[ddfLocationWidth + 1];
    trimmedName(text, file.name);
    header.setTableNameA(text);
    trimmedName(text, file.location);
    header.setFileNameA(text);
    header.ddfid = file.id;
    header.id = nextId;
    header.flags = file.flags;
    header.primaryKeyNum = header.parentKeyNum = header.replicaKeyNum = noKey;
    insertTable(&header);
    if (m_stat != 0) return;
    readDdfFields(field, index, nextId, file.id);
    if (m_stat != 0) return;
    finishDdfTable(nextId);
    if (m_stat != 0) return;
    ++nextId;
  }
  if (file.stat() != statusEndOfFile) m_stat = file.stat();
}

void dbdef::readDdfFields(fieldDDF* field, indexDDF* index, short id, std::uint16_t fileId) {
  field->setKeyNum(1);
  field->fileId = fileId;
  for (field->seekGreater(true); field->stat() == 0 && field->fileId == fileId;
       field->seekNext()) {
    if (field->dataType == fillerType) continue;
    const tabledef* def = tableDefs(id);
    short at = 0;
    for (int i = 0; i < def->fieldCount; ++i)
      if (def->fieldDefs()[i].pos <= field->offset) ++at;
    fielddef* f = insertField(id, at);
    if (f == nullptr) return;
    char name[ddfNameWidth + 1];
    trimmedName(name, field->name);
    f->setNameA(name);
    f->type = field->dataType;
    f->len = field->size;
    f->decimals = field->dec;
    f->pos = field->offset;
    f->ddfid = field->id;
    readDdfSegments(index, id, at, field->id);
    if (m_stat != 0) return;
  }
  if (field->stat() != 0 && field->stat() != statusEndOfFile) m_stat = field->stat();
}

void dbdef::readDdfSegments(indexDDF* index, short id, short fieldNum, std::uint16_t fieldId) {
  index->setKeyNum(1);
  index->fieldId = fieldId;
  for (index->seek(); index->stat() == 0 && index->fieldId == fieldId; index->seekNext()) {
    // A row naming a key or segment no definition can hold is damage, not
    // something to write past the definition for.
    if (index->keyNumber >= ddfMaxKeyNumber || index->segment >= keydef::maxSegments ||
        unsigned(fieldNum) > ddfMaxFieldNumber) {
      m_stat = statusSchemaDamaged;
      return;
    }
    while (tableDefs(id)->keyCount <= index->keyNumber)
      if (insertKey(id, tableDefs(id)->keyCount) == nullptr) return;
    keydef& key = tableDefs(id)->keyDefs()[index->keyNumber];
    if (key.segmentCount < index->segment + 1)
      key.segmentCount = static_cast<std::uint8_t>(index->segment + 1);
    key.segments[index->segment].fieldNum = static_cast<std::uint8_t>(fieldNum);
    key.segments[index->segment].flags = index->flags;
  }
  if (index->stat() != 0 && index->stat() != statusKeyNotFound &&
      index->stat() != statusEndOfFile)
    m_stat = index->stat();
}

void dbdef::finishDdfTable(short id) {
  tabledef* def = tableDefs(id);
  def->maxRecordLen = def->fixedRecordLen = static_cast<std::uint16_t>(getRecordLen(id));
  def->primaryKeyNum = def->parentKeyNum = def->replicaKeyNum = noKey;
  for (int k = def->fieldCount - 1; k >= 0; --k)
    if (def->fieldDefs()[k].type > lastPlacedTypes) moveFieldToEnd(def, k);

  // A gap in front of a field becomes a one-byte filler, so that the
  // positions the file's rows give are kept.
  for (int k = tableDefs(id)->fieldCount - 1; k >= 0; --k) {
    def = tableDefs(id);
    const fielddef& f = def->fieldDefs()[k];
    if (f.len == 0 || f.pos == 0) continue;
    const unsigned int end = k == 0 ? 0u : unsigned(def->fieldDefs()[k - 1].pos) + def->fieldDefs()[k - 1].len;
    if (f.pos == end) continue;
    const std::uint16_t pos = static_cast<std::uint16_t>(f.pos - 1);
    fielddef* filler = insertField(id, static_cast<short>(k));
    if (filler == nullptr) return;
    char name[16];
    std::snprintf(name, sizeof name, "NIS%d", k + 1);
    filler->setNameA(name);
    filler->type = fillerType;
    filler->len = 1;
    filler->decimals = 0;
    filler->pos = pos;
    filler->ddfid = 0;
  }
}

// ---- Writing ------------------------------------------------------------------------

void dbdef::saveDDF(short id, short op, bool ddfCompat) {
  m_stat = 0;
  database* owner = dynamic_cast<database*>(nsdb());
  nsdatabase* db = nsdb();
  ddfHandles h(db);
  if (!h.made() || h.open(owner != nullptr ? owner->rootDir() : _T(""), 0, m_impl->ddfOwner) != 0) {
    m_stat = statusWrongOwner;
    return;
  }
  // Inside the caller's transaction the rows become part of it: only the
  // caller may end or abort that one.
  const bool ownTransaction = db->enableTrn() == 0;
  if (ownTransaction) {
    db->beginTrn(ddfTransactionBias);
    if (db->stat() != 0) {
      m_stat = db->stat();
      return;
    }
  }
  const tabledef* def = tableDefs(id);
  if (def != nullptr) writeDdfRows(h.file, h.field, h.index, def, op, ddfCompat);
  if (ownTransaction) {
    if (m_stat != 0) {
      db->abortTrn();
    } else {
      db->endTrn();
      m_stat = db->stat();
    }
  }
}

void dbdef::writeDdfRows(fileDDF* file, fieldDDF* field, indexDDF* index, const tabledef* def,
                         short op, bool ddfCompat) {
  const std::uint16_t fileId = def->ddfid;
  file->setKeyNum(0);
  file->id = fileId;
  file->seek();
  if (file->stat() != 0 && file->stat() != statusKeyNotFound) {
    m_stat = file->stat();
    return;
  }
  const bool found = file->stat() == 0;
  std::strncpy(file->name, def->m_tableName, ddfNameWidth);
  file->name[ddfNameWidth] = 0;
  std::strncpy(file->location, def->m_fileName, ddfLocationWidth);
  file->location[ddfLocationWidth] = 0;
  file->id = fileId;
  file->flags = ddfCompat ? 0 : def->flags;
  // A table being deleted that has no row yet gets none.
  if (!found && op != opDeleteRows) file->insert();
  else if (found && op == opDeleteRows) file->del();
  else if (found) file->update();
  if ((m_stat = file->stat()) != 0) return;

  field->setKeyNum(1);
  if ((m_stat = deleteRowsOfFile(field, fileId)) != 0) return;
  const short id = def->id;
  if (op != opDeleteRows) {
    std::uint16_t offset = 0;
    for (int i = 0; i < def->fieldCount; ++i) {
      fielddef& f = tableDefs(id)->fieldDefs()[i];
      if (f.ddfid == 0) f.ddfid = getDDFNewFieldIndex();
      field->id = f.ddfid;
      field->fileId = fileId;
      std::strncpy(field->name, f.m_name, ddfNameWidth);
      field->name[ddfNameWidth] = 0;
      field->dataType = ddfCompat && f.type == ft_logical ? std::uint8_t(ft_uinteger) : f.type;
      field->offset = offset;
      field->size = f.len;
      field->dec = f.decimals;
      field->flags = 0;
      field->insert();
      if ((m_stat = field->stat()) != 0) return;
      offset = static_cast<std::uint16_t>(offset + f.len);
    }
  }

  index->setKeyNum(0);
  if ((m_stat = deleteRowsOfFile(index, fileId)) != 0) return;
  if (op == opDeleteRows) return;
  for (int k = 0; k < def->keyCount; ++k) {
    const keydef& key = def->keyDefs()[k];
    for (int s = 0; s < key.validSegmentCount(); ++s) {
      const fielddef* f = def->segmentField(key, s);
      index->fileId = fileId;
      index->fieldId = f != nullptr ? f->ddfid : 0;
      index->keyNumber = static_cast<std::uint16_t>(k);
      index->segment = static_cast<std::uint16_t>(s);
      index->flags = key.segments[s].flags;
      index->insert();
      if ((m_stat = index->stat()) != 0) return;
    }
  }
}

}  // namespace qlm::db::protocol::nubo::client
