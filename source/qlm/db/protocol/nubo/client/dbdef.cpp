// The schema dictionary: construction, the store (open, create, drop),
// loading definitions by id, storing validated definitions, inserting,
// deleting and renumbering tables.

#include "qlm/db/protocol/nubo/client/dbdef.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef_impl.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/field_type_rules.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Keeps table definitions in memory slots indexed by table id and mirrors them to a store. Opening
// finds the highest stored id. After that tableDefs loads a definition on first request through
// moveById, which positions on the record and grows the shared read buffer as needed. Edits change
// the block in its slot, then position on the stored record and write the block over it. Writes
// aim m_data at that block for a moment, so setDataToReadBuf must follow before the next read. The
// noStore flag decides whether edits reach the store, and a DDF store takes its own read and write
// routines.
const char readOnlyMode = -2;

const unsigned short schemaRecordLength = 388;
const unsigned short schemaPageSize = 4096;
const unsigned short schemaPreAlloc = 10;
// The key has to be modifiable because renumberTable updates a record in place with a different
// id.
const unsigned short schemaKeyFlags = keyFlagModifiable | keyFlagExtendedType;
const std::size_t schemaCreateBufferSize = 512;
const unsigned int schemaCreateDataLength = 412;
const int maxFields = 512;

// The owner name of every schema table and the version text it starts as.
const _TCHAR schemaOwnerName[] = _T("7.315.40");

// A small handle used once to give a new schema table its owner name.
class ownerNameSetter : public nstable {
public:
  // The base handle works on caller-supplied buffers, so the object lends it its own two arrays,
  // which live exactly as long as the handle.
  explicit ownerNameSetter(nsdatabase* db) : nstable(db) {
    m_keybuf = m_key;
    m_keybuflen = sizeof m_key;
    m_data = m_record;
    m_buflen = sizeof m_record;
  }

protected:
  // Protected, so an instance cannot live on the stack or be deleted directly; create allocates it
  // with new and ends it with release.
  ~ownerNameSetter() override {}
  void writeRecordData() override {}
  void onReadAfter() override {}

private:
  unsigned char m_key[128] = {};
  unsigned char m_record[schemaRecordLength] = {};
};

// A record begins with its 2-byte id, the same bytes the key covers. Copying them out avoids
// reading a short through a byte pointer that may not be aligned for it.
std::int16_t storedId(const unsigned char* record) {
  std::int16_t id;
  std::memcpy(&id, record, sizeof id);
  return id;
}

}  // namespace

dbdimple::dbdimple(short type) : defType(type) {
  std::copy(schemaOwnerName, schemaOwnerName + versionTextSize, version);
}

dbdimple::~dbdimple() {
  std::free(readBuf);
  // Every slot once; the backup slot is one of them.
  for (int i = 0; i < slotCount; ++i)
    if (present(tables[i])) std::free(tables[i]);
  std::free(relateData);
}

// ---- Construction -----------------------------------------------------------

dbdef::dbdef(nsdatabase* db, short defType) : nstable(db), m_impl(new dbdimple(defType)) {
  m_keybuf = m_impl->keyBuf;
  m_keybuflen = sizeof m_impl->keyBuf;
  setShared();
}

dbdef::~dbdef() {
  // Close while this object's doClose still runs, then free what it used.
  close();
  // Both pointers refer to memory that m_impl owns or that close has freed, so they are cleared
  // before the base destructor runs.
  m_data = nullptr;
  m_keybuf = nullptr;
  delete m_impl;
}

void dbdef::setDefType(short defType) { m_impl->defType = defType; }
short dbdef::tableCount() const { return m_impl->tableCount; }
short dbdef::openMode() const { return m_impl->openMode; }
void* dbdef::relateData() const { return m_impl->relateData; }

void* dbdef::allocRelateData(int size) {
  std::free(m_impl->relateData);
  m_impl->relateData = size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
  return m_impl->relateData;
}

// Turns the last character into a number: after a successful open with "7.315.43" this gives 3.
// setVersion takes the character itself, not the number.
int dbdef::version() const { return m_impl->version[versionDigit] - _T('0'); }
void dbdef::setVersion(int c) { m_impl->version[versionDigit] = static_cast<_TCHAR>(c); }
const _TCHAR* dbdef::versionText() const { return m_impl->version; }

// ---- Hooks --------------------------------------------------------------------

// The data buffer is set directly before every write.
void dbdef::writeRecordData() {}

// The key is the 2-byte table id already in the key buffer.
std::uint16_t dbdef::writeKeyData() { return 2; }

void dbdef::onReadAfter() {}

bool dbdef::isStoreWritable() const { return !m_impl->noStore; }

void dbdef::setDataToReadBuf() {
  m_data = m_impl->readBuf;
  m_buflen = m_impl->readBuf ? m_impl->readBufSize : 0;
}

// Grows the buffer by one fixed step. The result of realloc goes into a local first, so on failure
// the old block and its size stay valid and owned. On success the block may have moved, hence the
// renewed m_data.
bool dbdef::resizeReadBuf() {
  const std::uint32_t size = m_impl->readBufSize + readBufStep;
  void* p = std::realloc(m_impl->readBuf, size);
  if (p == nullptr) return false;
  m_impl->readBuf = static_cast<unsigned char*>(p);
  m_impl->readBufSize = size;
  setDataToReadBuf();
  return true;
}

// A slot can hold a non-null value that present() rejects; such a value is cleared but not passed
// to free. The caller must pass an index inside the slot array, as none is checked here.
void dbdef::freeSlot(int id) {
  if (dbdimple::present(m_impl->tables[id])) std::free(m_impl->tables[id]);
  m_impl->tables[id] = nullptr;
  m_impl->slotSize[id] = 0;
}

// ---- Opening and closing ----------------------------------------------------------

void dbdef::doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName) {
  dbdimple& d = *m_impl;
  // Edits stay in memory until the open has fully succeeded in a writable mode, so each early
  // return below leaves the store unwritten.
  d.noStore = true;
  if (d.defType == defTypeDdf) {
    database* owner = dynamic_cast<database*>(nsdb());
    openDdf(owner != nullptr ? owner->rootDir() : uri, mode, ownerName);
    if (m_stat == 0 && mode != readOnlyMode) d.noStore = false;
    return;
  }

  // The owner name is the version text; its digit is the schema version,
  // so each digit is tried in turn.
  d.version[versionDigit] = _T('0');
  nstable::doOpen(uri, mode, d.version);
  // Only a wrong-owner status moves on to the next digit; success or another failure ends the
  // loop, after ten opens at the most. The digit that worked stays in the version text, where
  // version() reads it. The caller's ownerName plays no part for this kind of store.
  while (m_stat == statusWrongOwner && d.version[versionDigit] < _T('9')) {
    ++d.version[versionDigit];
    nstable::doOpen(uri, mode, d.version);
  }
  if (m_stat != 0) return;

  if (d.readBuf == nullptr) {
    d.readBuf = static_cast<unsigned char*>(std::malloc(d.readBufSize));
    if (d.readBuf == nullptr) {
      m_stat = statusNoMemory;
      return;
    }
  }
  setDataToReadBuf();
  m_keynum = 0;
  // Key 0 orders records by id, so the last record carries the highest id. tableCount is therefore
  // an upper bound and not a number of tables: with ids 1, 2 and 7 stored it becomes 7.
  seekLast();
  if (m_stat == 0 && m_datalen >= sizeof(std::int16_t)) {
    const std::int16_t last = storedId(d.readBuf);
    // Clamped to 0 through 511, so that loops up to tableCount never reach the backup slot: a
    // stored 600 gives 511, a negative id gives 0.
    d.tableCount = std::max<short>(0, std::min<short>(last, maxTableId - 1));
  } else if (m_stat == statusEndOfFile) {
    // A schema without records is a valid, empty one.
    m_stat = 0;
  }
  if (m_stat != 0) return;
  if (mode != readOnlyMode) d.noStore = false;
  d.openMode = mode;
}

// Frees the read buffer only. Loaded definitions stay in their slots until the destructor, and
// readBufSize keeps its grown value, so the next open allocates that size at once.
void dbdef::doClose() {
  nstable::doClose();
  std::free(m_impl->readBuf);
  m_impl->readBuf = nullptr;
  m_data = nullptr;
  m_buflen = 0;
  m_impl->openMode = 1;
}

void dbdef::reopen(char mode) {
  // Copied into a string of its own because close comes between reading the path and using it.
  const std::basic_string<_TCHAR> path = uri();
  close();
  open(path.c_str(), mode, nullptr);
}

void dbdef::create(const _TCHAR* uri) {
  if (m_impl->defType == defTypeDdf) {
    createDDF(uri);
    return;
  }
  nsdatabase* db = nsdb();
  if (db == nullptr) {
    m_stat = statusNotOpen;
    return;
  }
  unsigned char buffer[schemaCreateBufferSize] = {};
  fileSpec* spec = reinterpret_cast<fileSpec*>(buffer);
  spec->recLen = schemaRecordLength;
  spec->pageSize = schemaPageSize;
  spec->indexCount = 1;
  spec->flags = tableFlagVariableLength;
  spec->preAlloc = schemaPreAlloc;
  keySpec* key = spec->keySpecs();
  // Positions count from 1, so this key covers the first two bytes of the record, where the table
  // id lies.
  key->keyPos = 1;
  key->keyLen = 2;
  key->flags = schemaKeyFlags;
  key->extendedType = ft_integer;
  db->createTable(buffer, schemaCreateDataLength, uri, 0);

  if (db->stat() == 0) {
    ownerNameSetter* setter = new ownerNameSetter(db);
    setter->open(uri, 0, nullptr);
    if (setter->stat() == 0) setter->setOwnerName(schemaOwnerName, 0);
    setter->release();
  }
  m_stat = db->stat();
}

void dbdef::drop() {
  nsdatabase* db = nsdb();
  if (db == nullptr) {
    m_stat = statusNotOpen;
    return;
  }
  const std::basic_string<_TCHAR> path = uri();
  // The file drop of the database object itself, not an override that
  // takes a table name.
  db->nsdatabase::dropTable(path.c_str());
  m_stat = db->stat();
}

void dbdef::autoMakeSchema() {
  setDataToReadBuf();
  m_datalen = 0;
  m_keylen = 0;
  nubo(opFillSchema);
}

// ---- Loading ------------------------------------------------------------------------

void dbdef::moveById(short id) {
  dbdimple& d = *m_impl;
  if (d.readBuf == nullptr) {
    m_stat = statusNotOpen;
    return;
  }
  for (;;) {
    // Each round sets the buffer and key afresh, since a failed read or a resize may have changed
    // them. The loop ends once the record fits, another status comes back or memory runs out.
    setDataToReadBuf();
    std::memcpy(d.readBuf, &id, sizeof id);
    std::memcpy(d.keyBuf, &id, sizeof id);
    m_keynum = 0;
    seek();
    if (m_stat != statusDataBufferTooShort) return;
    if (!resizeReadBuf()) {
      m_stat = statusNoMemory;
      return;
    }
  }
}

// Accepts two layouts, told apart by formatVersion: the current one is copied whole, while version
// 0 has shorter field entries that are converted one by one. The target must have room for
// definitionLength(fields, keys) bytes. After a false return it may be partly filled, so tableDefs
// discards it.
bool dbdef::tableDefCopy(tabledef* to, const tabledef* from, unsigned int size) {
  if (size < sizeof(tabledef)) return false;
  const std::size_t fields = from->fieldCount;
  const std::size_t keys = from->keyCount;
  if (from->formatVersion != 0) {
    // The check comes before the copy, because the copied length is computed from counts found in
    // the record itself.
    if (from->checkDefinition(size) != definitionCheck::ok) return false;
    std::memcpy(to, from, definitionLength(fields, keys));
  } else {
    typedef fielddef_t<20> oldField;
    const std::size_t oldLength = sizeof(tabledef) + sizeof(oldField) * fields + sizeof(keydef) * keys;
    if (size < oldLength) return false;
    std::memcpy(to, from, sizeof(tabledef));
    const unsigned char* source = reinterpret_cast<const unsigned char*>(from) + sizeof(tabledef);
    fielddef* target = to->fieldDefs();
    for (std::size_t i = 0; i < fields; ++i) {
      oldField old;
      // The source entries are packed at byte offsets, so each is copied into a properly aligned
      // local before conversion.
      std::memcpy(&old, source + i * sizeof(oldField), sizeof old);
      convert(target[i], old);
    }
    // The old key definitions follow the old field entries, while keyDefs() finds their new place
    // from the field count already copied into the target.
    std::memcpy(to->keyDefs(), source + fields * sizeof(oldField), sizeof(keydef) * keys);
    to->formatVersion = 1;
    if (to->checkDefinition(definitionLength(fields, keys)) != definitionCheck::ok) return false;
  }
  to->terminateNames();
  return true;
}

// Gives the address of the slot after trying to load it. The address can be non-null while the
// pointer in it is null; only an id outside the slot array returns null.
tabledef** dbdef::tableDefPtr(int id) {
  if (id < 0 || id >= slotCount) return nullptr;
  tableDefs(id);
  return &m_impl->tables[id];
}

tabledef* dbdef::tableDefs(int id) {
  dbdimple& d = *m_impl;
  // No table has id 0.
  if (id <= 0 || id >= slotCount) return nullptr;
  // These cases are answered from memory alone. The backup slot has no record, and an id above
  // tableCount can still have a block, as when insertTable has filled the slot but not yet raised
  // the count.
  if (id == maxTableId || id > d.tableCount || d.tables[id] != nullptr)
    return dbdimple::present(d.tables[id]) ? d.tables[id] : nullptr;
  if (d.defType == defTypeDdf) return nullptr;

  moveById(static_cast<short>(id));
  // Ids may have gaps, so a missing record is an ordinary answer: null with status 0. Callers tell
  // it from a failed read by m_stat.
  if (m_stat == statusKeyNotFound) {
    m_stat = 0;
    return nullptr;
  }
  if (m_stat != 0) return nullptr;

  const tabledef* record = reinterpret_cast<const tabledef*>(d.readBuf);
  // The header must have arrived whole before its counts are used to size the block.
  if (m_datalen < sizeof(tabledef) || m_datalen > d.readBufSize) {
    m_stat = statusSchemaDamaged;
    return nullptr;
  }
  const std::size_t size = definitionLength(record->fieldCount, record->keyCount) + 1;
  tabledef* def = static_cast<tabledef*>(std::calloc(1, size));
  if (def == nullptr) {
    m_stat = statusNoMemory;
    return nullptr;
  }
  if (!tableDefCopy(def, record, m_datalen)) {
    std::free(def);
    m_stat = statusSchemaDamaged;
    return nullptr;
  }
  if (database* owner = dynamic_cast<database*>(nsdb()))
    def->autoIncSpace = static_cast<std::uint32_t>(owner->defaultAutoIncSpace());
  setCodePage(def);
  // The slot is filled only after the copy succeeded, so a failed load leaves it empty and the
  // next call tries again.
  d.tables[id] = def;
  d.slotSize[id] = size;
  return def;
}

// ---- Storing ------------------------------------------------------------------------

void dbdef::updateTableDef(short id, bool ddfCompat) {
  tabledef* def = definitionToEdit(id);
  if (def == nullptr) return;
  // Both options are derived from the field types, so they are cleared here and set again by the
  // loop below.
  def->optionFlags &= static_cast<std::uint16_t>(~(tableOptionVariableFormat | tableOptionHasBlob));
  fielddef* fields = def->fieldDefs();
  const bool variableLength = (def->flags & tableFlagVariableLength) != 0;
  for (int i = def->fieldCount - 1; i >= 0; --i) {
    const fielddef& f = fields[i];
    // Comparing only with earlier fields covers each pair once: with three fields, field 2 is
    // checked against 0 and 1, then field 1 against 0.
    for (int j = 0; j < i; ++j) {
      if (std::strncmp(fields[j].m_name, f.m_name, sizeof f.m_name) == 0) {
        m_stat = statusDuplicateFieldName;
        return;
      }
    }
    if (!validLen(f.type, f.len)) {
      m_stat = statusFieldLength;
      return;
    }
    if ((f.type == ft_note || f.type == ft_lvar) && i != def->fieldCount - 1) {
      m_stat = statusNoteOrLvarNotLast;
      return;
    }
    if (!variableLength && f.type >= ft_myvarchar && f.type <= ft_mywvarbinary)
      def->optionFlags |= tableOptionVariableFormat;
    if (isBlobType(f.type)) def->optionFlags |= tableOptionHasBlob;
    if (variableLength && (def->optionFlags & tableOptionHasBlob)) {
      m_stat = statusNoteOrLvarNotLast;
      return;
    }
  }
  const keydef* keys = def->keyDefs();
  for (int k = 0; k < def->keyCount; ++k) {
    if (keys[k].segmentCount > keydef::maxSegments) {
      m_stat = statusKeyType;
      return;
    }
    for (int s = 0; s < keys[k].segmentCount; ++s) {
      const fielddef* f = def->segmentField(keys[k], s);
      if (f == nullptr) {
        m_stat = statusFieldIndex;
        return;
      }
      if (!isPassKey(f->type)) {
        m_stat = statusKeyType;
        return;
      }
    }
  }
  // The name must be unique in the whole schema, so this loads each definition not yet in memory.
  for (int other = 1; other <= m_impl->tableCount; ++other) {
    if (other == id) continue;
    const tabledef* o = tableDefs(other);
    if (o != nullptr && std::strncmp(o->m_tableName, def->m_tableName, sizeof def->m_tableName) == 0) {
      m_stat = statusDuplicateKey;
      return;
    }
  }
  m_stat = 0;
  setCodePage(def);
  setRecordLen(id);
  // Tested only after validation, so a schema that cannot be stored still has its edit checked and
  // its record length updated in memory.
  if (m_impl->noStore) {
    m_stat = statusAccessDenied;
    return;
  }
  if (m_impl->defType == defTypeDdf) {
    saveDDF(id, 3, ddfCompat);
    return;
  }
  // Makes the stored record current, as updateCurrent needs. It reads into the read buffer, so the
  // edited block is untouched.
  moveById(def->id);
  if (m_stat != 0) return;
  cacheFieldPos(def);
  def->formatVersion = 1;
  m_data = def;
  m_buflen = static_cast<std::uint32_t>(totalDefLength(id));
  update(updateCurrent);
  // Without this the next read would write its record over the definition block.
  setDataToReadBuf();
}

// ---- Tables -------------------------------------------------------------------------

void dbdef::insertTable(tabledef* def) {
  dbdimple& d = *m_impl;
  m_stat = 0;
  if (def == nullptr) {
    m_stat = statusTableIndex;
    return;
  }
  // Ids run 1 to 511: 512 is the backup slot.
  if (def->id < 1 || def->id >= maxTableId) {
    m_stat = statusTooManyTables;
    return;
  }
  const short id = def->id;
  char name[sizeof def->m_tableName + 1] = {};
  std::memcpy(name, def->m_tableName, sizeof def->m_tableName);
  if (tableDefs(id) != nullptr) {
    m_stat = statusDuplicateKey;
    return;
  }
  for (int other = 1; other <= d.tableCount; ++other) {
    const tabledef* o = tableDefs(other);
    if (o != nullptr && std::strncmp(o->m_tableName, name, sizeof def->m_tableName) == 0) {
      m_stat = statusDuplicateKey;
      return;
    }
  }
  m_stat = 0;
  if (def->fieldCount > maxFields) {
    m_stat = statusTooManyFields;
    return;
  }
  // The header's counts describe definitions that are not there yet: the
  // block is zeroed and large enough for them.
  const std::size_t size =
      std::max(newDefinitionBlock, definitionLength(def->fieldCount, def->keyCount) + 1);
  tabledef* block = static_cast<tabledef*>(std::calloc(1, size));
  if (block == nullptr) {
    m_stat = statusNoMemory;
    return;
  }
  freeSlot(id);
  if (d.defType == defTypeDdf && def->ddfid == 0) def->ddfid = getDDFNewTableIndex();
  std::memcpy(block, def, sizeof(tabledef));
  d.tables[id] = block;
  d.slotSize[id] = size;
  // openDdf sets noStore while it reads, so definitions built from the dictionary files end here
  // without being written back.
  if (d.noStore) {
    d.tableCount = std::max(d.tableCount, id);
    return;
  }
  def->formatVersion = 1;
  if (d.defType == defTypeDdf) {
    // The slot is already filled because saveDDF fetches the definition through tableDefs.
    saveDDF(id, 2, true);
  } else if (d.readBuf == nullptr) {
    m_stat = statusNotOpen;
  } else {
    std::memcpy(d.readBuf, def, sizeof(tabledef));
    std::memcpy(d.keyBuf, &def->id, sizeof def->id);
    m_data = d.readBuf;
    // Only the header is stored now; field and key definitions follow when updateTableDef writes
    // the full length.
    m_buflen = sizeof(tabledef);
    m_keynum = 0;
    insert();
    setDataToReadBuf();
  }
  // A table the store refused must not remain visible in memory, and tableCount has not been
  // raised yet.
  if (m_stat != 0) {
    freeSlot(id);
    return;
  }
  d.tableCount = std::max(d.tableCount, id);
}

void dbdef::deleteTable(short id) {
  dbdimple& d = *m_impl;
  m_stat = 0;
  tabledef* def = tableDefs(id);
  if (def == nullptr || id == maxTableId) {
    if (m_stat == 0) m_stat = statusTableIndex;
    return;
  }
  if (!d.noStore) {
    if (d.defType == defTypeDdf) {
      saveDDF(id, 4, true);
    } else {
      moveById(def->id);
      if (m_stat == 0) {
        m_data = def;
        m_buflen = static_cast<std::uint32_t>(totalDefLength(id));
        del();
        setDataToReadBuf();
      }
    }
    if (m_stat != 0) return;
  }
  // Reached only when the store has dropped the table or is not written. tableCount is not
  // lowered, so the id becomes a gap.
  freeSlot(id);
}

void dbdef::forgetDefinition(short id) {
  // For an id up to tableCount in a schema table, the next tableDefs call reads the store again.
  if (id >= 0 && id < slotCount) freeSlot(id);
}

void dbdef::renumberTable(short id, short newId) {
  dbdimple& d = *m_impl;
  m_stat = 0;
  if (newId < 1 || newId >= maxTableId) {
    m_stat = statusTooManyTables;
    return;
  }
  tabledef* def = tableDefs(id);
  if (def == nullptr || id == maxTableId) {
    if (m_stat == 0) m_stat = statusTableIndex;
    return;
  }
  if (newId == id) return;
  if (tableDefs(newId) != nullptr) {
    m_stat = statusDuplicateKey;
    return;
  }
  m_stat = 0;
  if (d.noStore) {
    def->id = newId;
  } else {
    moveById(def->id);
    if (m_stat != 0) return;
    def->id = newId;
    m_data = def;
    // The length is still looked up under the old id, because the block changes slots only after
    // the store has accepted the update.
    m_buflen = static_cast<std::uint32_t>(totalDefLength(id));
    update(updateCurrent);
    setDataToReadBuf();
    if (m_stat != 0) {
      // The slot has not moved, so putting the old id back restores the definition completely.
      def->id = id;
      return;
    }
  }
  // The block itself moves, so pointers to the definition stay valid; the old slot is cleared to
  // leave it a single owner.
  d.tables[newId] = d.tables[id];
  d.slotSize[newId] = d.slotSize[id];
  d.tables[id] = nullptr;
  d.slotSize[id] = 0;
  d.tableCount = std::max(d.tableCount, newId);
}

}  // namespace qlm::db::protocol::nubo::client
