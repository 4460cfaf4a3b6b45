// The schema dictionary: editing fields and keys of a definition, the backup
// slot, record lengths and positions, code pages, the create layout,
// lookups by name and the field-type rules.

#include <algorithm>
#include <cstring>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/dbdef_impl.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/field_type_rules.h"
#include "qlm/db/protocol/nubo/mysql/charset.h"
#include "qlm/platform/code_page.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const int maxFields = 512;
const int maxKeys = 255;
const int maxFieldNumber = 255;
const short renumberAfterInsert = 2;
const short renumberAfterDelete = 4;
// Bytes a name is converted into before it is compared with stored names.
const int nameCompareBuffer = 74;

std::size_t imageLength(const tabledef* def) {
  return definitionLength(def->fieldCount, def->keyCount);
}

// The charset of a table without one: the ANSI code page's, as a byte.
void setTableCharsetDefault(tabledef* def) {
  if (def->m_charsetIndex == 0) {
    const int index = mysql::charsetIndex(static_cast<unsigned short>(platform::ansiCodePage()));
    def->m_charsetIndex = static_cast<std::uint8_t>(index);
  }
  fielddef* fields = def->fieldDefs();
  for (int i = 0; i < def->fieldCount; ++i)
    if (fields[i].charsetIndex() == 0) fields[i].setCharsetIndex(def->m_charsetIndex);
}

bool segmentNamesField(const tabledef* def, int fieldNum) {
  const keydef* keys = def->keyDefs();
  for (int k = 0; k < def->keyCount; ++k)
    for (int s = 0; s < keys[k].validSegmentCount(); ++s)
      if (keys[k].segments[s].fieldNum == fieldNum) return true;
  return false;
}

}  // namespace

// ---- Fields and keys ------------------------------------------------------------------

tabledef* dbdef::definitionToEdit(short id) {
  m_stat = 0;
  tabledef* def = tableDefs(id);
  if (def == nullptr && m_stat == 0) m_stat = statusTableIndex;
  return def;
}

bool dbdef::resizeAt(short id, bool forKey) {
  tabledef* def = tableDefs(id);
  if (def == nullptr || id < 1 || id >= maxTableId) {
    if (m_stat == 0) m_stat = statusTableIndex;
    return false;
  }
  const std::size_t length = imageLength(def);
  const std::size_t size = length + (forKey ? sizeof(keydef) : sizeof(fielddef));
  tabledef* block = static_cast<tabledef*>(std::calloc(1, size));
  if (block == nullptr) {
    m_stat = statusNoMemory;
    return false;
  }
  std::memcpy(block, def, length);
  std::free(def);
  m_impl->tables[id] = block;
  m_impl->slotSize[id] = size;
  return true;
}

fielddef* dbdef::insertField(short id, short index) {
  tabledef* def = definitionToEdit(id);
  if (def == nullptr) return nullptr;
  if (def->fieldCount >= maxFields) {
    m_stat = statusTooManyFields;
    return nullptr;
  }
  if (index < 0 || index > def->fieldCount) index = static_cast<short>(def->fieldCount);
  // A key segment names its field in one byte: a key on the last number a
  // byte holds cannot move behind a new field, and left in place it would
  // name another field.
  if (index <= maxFieldNumber && segmentNamesField(def, maxFieldNumber)) {
    m_stat = statusFieldIndex;
    return nullptr;
  }
  if (!resizeAt(id, false)) return nullptr;
  def = m_impl->tables[id];
  fielddef* fields = def->fieldDefs();
  if (index < def->fieldCount || def->keyCount > 0) {
    const std::size_t tail =
        sizeof(fielddef) * (def->fieldCount - index) + sizeof(keydef) * def->keyCount;
    std::memmove(fields + index + 1, fields + index, tail);
  }
  ++def->fieldCount;
  renumberFieldNum(id, index, renumberAfterInsert);
  std::memset(&fields[index], 0, sizeof(fielddef));
  setRecordLen(id);
  fields[index].setCharsetIndex(def->m_charsetIndex);
  return &fields[index];
}

keydef* dbdef::insertKey(short id, short index) {
  tabledef* def = definitionToEdit(id);
  if (def == nullptr) return nullptr;
  if (def->keyCount >= maxKeys) {
    m_stat = statusFieldIndex;
    return nullptr;
  }
  if (index < 0 || index > def->keyCount) index = def->keyCount;
  if (!resizeAt(id, true)) return nullptr;
  def = m_impl->tables[id];
  keydef* keys = def->keyDefs();
  if (index < def->keyCount)
    std::memmove(keys + index + 1, keys + index, sizeof(keydef) * (def->keyCount - index));
  ++def->keyCount;
  std::memset(&keys[index], 0, sizeof(keydef));
  if (m_impl->noStore || m_impl->defType == defTypeDdf)
    setRecordLen(id);
  else
    updateTableDef(id, true);
  return &m_impl->tables[id]->keyDefs()[index];
}

void dbdef::deleteField(short id, short index) {
  tabledef* def = definitionToEdit(id);
  if (def == nullptr) return;
  if (index < 0 || index >= def->fieldCount) {
    m_stat = statusFieldIndex;
    return;
  }
  if (isUsedField(id, index)) {
    m_stat = statusFieldUsedByKey;
    return;
  }
  renumberFieldNum(id, index, renumberAfterDelete);
  fielddef* fields = def->fieldDefs();
  if (index != def->fieldCount - 1 || def->keyCount > 0) {
    const std::size_t tail =
        sizeof(fielddef) * (def->fieldCount - index - 1) + sizeof(keydef) * def->keyCount;
    std::memmove(fields + index, fields + index + 1, tail);
  }
  --def->fieldCount;
  updateTableDef(id, true);
}

void dbdef::deleteKey(short id, short index) {
  tabledef* def = definitionToEdit(id);
  if (def == nullptr) return;
  if (index < 0 || index >= def->keyCount) {
    m_stat = statusFieldIndex;
    return;
  }
  keydef* keys = def->keyDefs();
  if (index != def->keyCount - 1)
    std::memmove(keys + index, keys + index + 1, sizeof(keydef) * (def->keyCount - index - 1));
  --def->keyCount;
  // Numbers above the deleted key are not moved down: a program that keeps
  // key numbers of its own renumbers them itself.
  const int highest = def->keyCount - 1;
  for (std::uint8_t* keyNum : {&def->primaryKeyNum, &def->parentKeyNum, &def->replicaKeyNum}) {
    if (*keyNum == index || static_cast<int>(*keyNum) > highest) *keyNum = 255;
  }
  updateTableDef(id, true);
}

void dbdef::renumberFieldNum(short id, short fieldNum, short op) {
  tabledef* def = tableDefs(id);
  if (def == nullptr) return;
  keydef* keys = def->keyDefs();
  for (int k = 0; k < def->keyCount; ++k) {
    for (int s = 0; s < keys[k].validSegmentCount(); ++s) {
      std::uint8_t& n = keys[k].segments[s].fieldNum;
      if (op == renumberAfterInsert && n >= fieldNum && n < maxFieldNumber)
        ++n;
      else if (op == renumberAfterDelete && n > fieldNum)
        --n;
    }
  }
}

bool dbdef::isUsedField(short id, short fieldNum) {
  const tabledef* def = tableDefs(id);
  if (def == nullptr) return false;
  const keydef* keys = def->keyDefs();
  for (int k = 0; k < def->keyCount; ++k)
    for (int s = 0; s < keys[k].validSegmentCount(); ++s)
      if (keys[k].segments[s].fieldNum == fieldNum) return true;
  return false;
}

int dbdef::totalDefLength(short id) {
  const tabledef* def = tableDefs(id);
  return def == nullptr ? 0 : static_cast<int>(imageLength(def));
}

void dbdef::convert(fielddef_t<64>& to, const fielddef_t<20>& from) { convertFieldDef(to, from); }

// ---- Backup slot --------------------------------------------------------------------

void dbdef::pushBackup(short id) {
  m_stat = 0;
  tabledef* def = tableDefs(id);
  if (def == nullptr || id == maxTableId) {
    if (m_stat == 0) m_stat = statusTableIndex;
    return;
  }
  const std::size_t length = imageLength(def);
  tabledef*& backup = m_impl->tables[maxTableId];
  if (!dbdimple::present(backup) || m_impl->slotSize[maxTableId] < length) {
    void* block = std::realloc(dbdimple::present(backup) ? backup : nullptr, length);
    if (block == nullptr) {
      m_stat = statusNoMemory;
      return;
    }
    backup = static_cast<tabledef*>(block);
    m_impl->slotSize[maxTableId] = length;
  }
  setTableCharsetDefault(def);
  std::memcpy(backup, def, length);
}

bool dbdef::compAsBackup(short id) {
  if (id > m_impl->tableCount) return false;
  const tabledef* def = tableDefs(id);
  const tabledef* backup = m_impl->tables[maxTableId];
  if (def == nullptr || !dbdimple::present(backup)) return def != nullptr || dbdimple::present(backup);
  const std::size_t length = imageLength(def);
  if (length != imageLength(backup)) return true;
  return std::memcmp(def, backup, length) != 0;
}

void dbdef::popBackup(short id) {
  m_stat = 0;
  const tabledef* backup = m_impl->tables[maxTableId];
  if (!dbdimple::present(backup)) {
    m_stat = statusNoBackup;
    return;
  }
  if (id < 1 || id >= maxTableId) {
    m_stat = statusTableIndex;
    return;
  }
  const std::size_t length = imageLength(backup);
  tabledef* block = static_cast<tabledef*>(std::malloc(length));
  if (block == nullptr) {
    m_stat = statusNoMemory;
    return;
  }
  std::memcpy(block, backup, length);
  freeSlot(id);
  m_impl->tables[id] = block;
  m_impl->slotSize[id] = length;
  m_impl->tableCount = std::max(m_impl->tableCount, id);
  updateTableDef(id, true);
}

// ---- Lengths, positions, code pages -------------------------------------------------

fielddef* dbdef::getFieldDef(tabledef* def) { return def->fieldDefs(); }

keydef* dbdef::getKeyDef(tabledef* def) { return def->keyDefs(); }

unsigned int dbdef::getFieldPosition(tabledef* def, short fieldNum) {
  unsigned int position = 1;
  const fielddef* fields = def->fieldDefs();
  const int last = std::min<int>(fieldNum, def->fieldCount);
  for (int i = 0; i < last; ++i) position += fields[i].len;
  return position;
}

void dbdef::cacheFieldPos(tabledef* def) {
  fielddef* fields = def->fieldDefs();
  unsigned int position = 0;
  for (int i = 0; i < def->fieldCount; ++i) {
    fields[i].pos = static_cast<std::uint16_t>(position);
    position += fields[i].len;
  }
}

unsigned int dbdef::getRecordLen(short id) {
  const tabledef* def = tableDefs(id);
  if (def == nullptr) return 0;
  unsigned int length = 0;
  const fielddef* fields = def->fieldDefs();
  for (int i = 0; i < def->fieldCount; ++i)
    length += fields[i].len + static_cast<unsigned int>(fields[i].varLenBytes());
  return length;
}

void dbdef::setRecordLen(short id) {
  tabledef* def = tableDefs(id);
  if (def == nullptr) return;
  const std::uint16_t length = static_cast<std::uint16_t>(std::min(getRecordLen(id), 0xFFFFu));
  def->maxRecordLen = length;
  if (!((def->flags & tableFlagVariableLength) && def->fixedRecordLen != 0))
    def->fixedRecordLen = length;
}

void dbdef::setCodePage(tabledef* def) {
  if (def == nullptr) return;
  setTableCharsetDefault(def);
  fielddef* fields = def->fieldDefs();
  for (int i = 0; i < def->fieldCount; ++i) fields[i].schemaCodePage = def->schemaCodePage;
}

void dbdef::getFileSpec(fileSpec* spec, short id) {
  tabledef* def = tableDefs(id);
  if (def == nullptr || spec == nullptr) return;
  spec->recLen = def->fixedRecordLen;
  spec->pageSize = def->pageSize;
  spec->indexCount = def->keyCount;
  spec->flags = def->flags;
  spec->preAlloc = def->preAlloc;
  keySpec* out = spec->keySpecs();
  const keydef* keys = def->keyDefs();
  const bool explicitNumbers = (def->flags & tableFlagExplicitKeyNumbers) != 0;
  for (int k = 0; k < def->keyCount; ++k) {
    const int segments = keys[k].validSegmentCount();
    for (int s = 0; s < segments; ++s) {
      const keySegment& segment = keys[k].segments[s];
      const fielddef* f = def->segmentField(keys[k], s);
      std::memset(out, 0, sizeof *out);
      if (f != nullptr) {
        out->keyPos = static_cast<std::uint16_t>(getFieldPosition(def, segment.fieldNum));
        out->keyLen = f->len;
        out->extendedType = (f->type == ft_autoinc && segments > 1) ? static_cast<std::uint8_t>(ft_integer) : f->type;
        out->nullValue = (segment.flags & keyFlagNullKey) ? f->nullValue : 0;
      }
      out->flags = segment.flags;
      out->keyNumber = explicitNumbers ? keys[k].keyNumber : 0;
      ++out;
    }
  }
}

// ---- Lookups --------------------------------------------------------------------------

short dbdef::tableNumByName(const _TCHAR* name) {
  if (name == nullptr) return -1;
  for (int id = 1; id <= m_impl->tableCount; ++id) {
    tabledef* def = tableDefs(id);
    if (def == nullptr) continue;
    char converted[nameCompareBuffer];
    def->toChar(converted, name, sizeof converted);
    if (std::strncmp(converted, def->m_tableName, sizeof def->m_tableName) == 0 &&
        std::strlen(converted) < sizeof def->m_tableName)
      return static_cast<short>(id);
  }
  return -1;
}

short dbdef::fieldNumByName(short id, const _TCHAR* name) {
  tabledef* def = tableDefs(id);
  if (def == nullptr || name == nullptr) return -1;
  char converted[nameCompareBuffer];
  def->toChar(converted, name, sizeof converted);
  const fielddef* fields = def->fieldDefs();
  for (int i = 0; i < def->fieldCount; ++i)
    if (std::strncmp(converted, fields[i].m_name, sizeof fields[i].m_name) == 0)
      return static_cast<short>(i);
  return -1;
}

short dbdef::fieldNumByViewNum(short id, short viewNum) {
  const tabledef* def = tableDefs(id);
  if (def == nullptr) return -1;
  const fielddef* fields = def->fieldDefs();
  for (int i = 0; i < def->fieldCount; ++i)
    if (fields[i].viewNum == viewNum && (fields[i].enableFlags & 1)) return static_cast<short>(i);
  return -1;
}

short dbdef::findKeynumByFieldNum(short id, short fieldNum) {
  const tabledef* def = tableDefs(id);
  if (def == nullptr) return -1;
  const keydef* keys = def->keyDefs();
  for (int k = 0; k < def->keyCount; ++k)
    if (keys[k].segments[0].fieldNum == fieldNum) return static_cast<short>(k);
  return -1;
}

// ---- Field-type rules -------------------------------------------------------------------

std::uint32_t dbdef::fieldValidLength(eFieldQuery query, unsigned char type) {
  return nubo::fieldValidLength(query, type);
}

bool dbdef::validLen(unsigned char type, unsigned int len) { return nubo::validLen(type, len); }

bool dbdef::isPassKey(unsigned char type) { return nubo::isPassKey(type); }

}  // namespace qlm::db::protocol::nubo::client
