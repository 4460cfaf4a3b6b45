// The database object: lifetime, clones, opening and closing, creating and
// dropping databases and tables, opening tables, continuous operation.

#include "qlm/db/protocol/nubo/client/database.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/rtl/exception.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const short readOnlyMode = -2;
const std::int8_t createFromDefinition = 1;
const std::size_t createPositionBlockSize = 256;
const std::size_t continuousListSize = 64000;
const std::size_t fileSpecBufferSize = 1024;
const _TCHAR separator = _T('\\');

// Copies text into buffer of size characters; false (buffer emptied) when
// it does not fit whole.
bool copyText(_TCHAR* buffer, std::size_t size, const tstring& text) {
  if (text.size() + 1 > size) {
    if (size > 0) buffer[0] = 0;
    return false;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return true;
}

}  // namespace

struct dbimple {
  _TCHAR rootDir[database::uriBufferSize] = {};
  bool isOpened = false;
  dbdef* dbDef = nullptr;
  void* optionalData = nullptr;
  bool tableReadOnly = false;
  bool lockReadOnly = false;
  database::deleteRecordFn onDeleteRecord = nullptr;
  database::copyDataFn onCopyData = nullptr;
};

// ---- Lifetime -------------------------------------------------------------------------

namespace {
// Why the calling thread's last create() gave no object.
thread_local short lastCreateStatus = 0;
}  // namespace

database* database::create() {
  database* db = nullptr;
  try {
    db = new database();
  } catch (const qlm::rtl::exception& e) {
    lastCreateStatus = static_cast<short>(e.code);
    return nullptr;
  }
  // An object without a slot has no client id of its own that the engine
  // could tell from another's: it is no use to a caller.
  lastCreateStatus = db->stat();
  if (lastCreateStatus != 0) {
    delete db;
    return nullptr;
  }
  return db;
}

short database::createStatus() { return lastCreateStatus; }

void database::destroy(database* db) {
  if (db == nullptr || db->tableHeld()) return;
  if (db->m_impl->dbDef != nullptr && db->m_impl->dbDef->refCount() > 1) {
    db->retire();
    return;
  }
  delete db;
}

database::database() : nsdatabase(), m_impl(new dbimple) {}

database::~database() {
  // Releases of the dictionary during the close reach this object again; the
  // extra reference keeps them from deleting it a second time.
  addref();
  close();
  delete m_impl;
  m_impl = nullptr;
}

// A clone still reads the schema through this object's engine client (the
// dictionary is a table handle of this object): the object gives up its
// tables, its transaction and every reference but the dictionary's, and is
// deleted when the last sharer lets go of the dictionary.
void database::retire() {
  if (enableTrn() > 0) abortTrn();
  nstable** handles = tables();
  for (int i = 0; i < maxtables; ++i)
    if (handles[i] != nullptr) handles[i]->destroy();
  m_impl->isOpened = false;
  releaseDbDef();
  // What is left is the dictionary's own reference.
  while (refCount() > 1) nsdatabase::release();
}

void database::setDbDef(dbdef* def) {
  if (def == m_impl->dbDef) return;
  releaseDbDef();
  m_impl->dbDef = def;
  if (def != nullptr) def->addref();
}

void database::releaseDbDef() {
  dbdef* def = m_impl->dbDef;
  m_impl->dbDef = nullptr;
  if (def != nullptr) def->release();
}

void database::release() {
  if (tableHeld()) return;
  releaseDbDef();
  nsdatabase::release();
}

database* database::clone() {
  if (m_impl->dbDef == nullptr) {
    dbdef* def = new dbdef(this, dbdef::defTypeSchemaTable);
    m_impl->dbDef = def;  // the reference the constructor gave
  }
  database* copy = create();
  if (copy != nullptr) *copy = *this;
  return copy;
}

database& database::operator=(const database& other) {
  if (this == &other || tableHeld()) return *this;
  nsdatabase::operator=(other);
  if (m_impl != other.m_impl) {
    setDbDef(other.m_impl->dbDef);
    std::copy(other.m_impl->rootDir, other.m_impl->rootDir + uriBufferSize, m_impl->rootDir);
    m_impl->isOpened = other.m_impl->isOpened;
    m_impl->optionalData = other.m_impl->optionalData;
    m_impl->tableReadOnly = other.m_impl->tableReadOnly;
    m_impl->lockReadOnly = other.m_impl->lockReadOnly;
    m_impl->onDeleteRecord = other.m_impl->onDeleteRecord;
    m_impl->onCopyData = other.m_impl->onCopyData;
  }
  return *this;
}

// ---- Accessors --------------------------------------------------------------------------

dbdef* database::dbDef() const { return m_impl->dbDef; }
const _TCHAR* database::rootDir() const { return m_impl->rootDir; }

void database::setRootDir(const _TCHAR* dir) {
  copyText(m_impl->rootDir, uriBufferSize, orEmpty(dir));
}

void database::setDir(const _TCHAR* dir) { setRootDir(dir); }
void* database::optionalData() const { return m_impl->optionalData; }
void database::setOptionalData(void* data) { m_impl->optionalData = data; }
bool database::tableReadOnly() const { return m_impl->tableReadOnly; }

void database::setTableReadOnly(bool value) {
  if (!m_impl->lockReadOnly) m_impl->tableReadOnly = value;
}

void database::setLockReadOnly(bool value) { m_impl->lockReadOnly = value; }
bool database::isOpened() const { return m_impl->isOpened; }
database::deleteRecordFn database::onDeleteRecord() const { return m_impl->onDeleteRecord; }
void database::setOnDeleteRecord(deleteRecordFn fn) { m_impl->onDeleteRecord = fn; }
database::copyDataFn database::onCopyData() const { return m_impl->onCopyData; }
void database::setOnCopyData(copyDataFn fn) { m_impl->onCopyData = fn; }

// ---- Hooks ------------------------------------------------------------------------------

bool database::onOpenAfter() { return true; }

bool database::onTableOpened(table*, short, short, bool) { return true; }

void database::onCopyDataInternal(table*, int total, int done, bool& cancel) {
  if (m_impl->onCopyData != nullptr) m_impl->onCopyData(this, total, done, cancel);
}

int database::defaultAutoIncSpace() const { return 0; }

table* database::createTableObject() { return new table(this); }

// ---- Opening and closing ---------------------------------------------------------------

bool database::open(const _TCHAR* uri, short type, short mode, const _TCHAR* dir,
                    const _TCHAR* ownerName) {
  m_stat = 0;
  if (!m_impl->isOpened) {
    // A local path that names no file is refused here, before any schema
    // dictionary is made: the name is not accepted (11). A server reports
    // its own missing database as a missing file (12).
    if (!setUri(uri)) {
      m_stat = statusInvalidName;
      return false;
    }
    if (!isEmptyText(dir)) {
      setRootDir(dir);
    } else if (m_impl->rootDir[0] == 0) {
      _TCHAR buffer[uriBufferSize];
      nstable::getDirURI(nsdatabase::uri(), buffer);
      setRootDir(buffer);
    }
    if (m_impl->dbDef == nullptr) m_impl->dbDef = new dbdef(this, type);
    doOpen(uri, type, mode, ownerName);
    if (m_stat == statusFileNotFound && isUseOstrel() && containsText(uri, _T("ostrel_schema"))) {
      // A server makes its schema table on request and fills it from its
      // tables.
      create(uri, 0);
      if (m_stat == 0) doOpen(uri, type, mode, ownerName);
      if (m_stat == 0) {
        m_impl->dbDef->autoMakeSchema();
        m_impl->dbDef->close();
        doOpen(uri, type, mode, ownerName);
      }
    }
  }
  if (m_impl->isOpened && onOpenAfter()) return true;
  m_impl->isOpened = false;
  if (m_impl->dbDef != nullptr) {
    m_impl->dbDef->close();
    releaseDbDef();
  }
  return false;
}

void database::doOpen(const _TCHAR* uri, short type, short mode, const _TCHAR* ownerName) {
  m_stat = 0;
  dbdef* def = m_impl->dbDef;
  def->setDefType(type);
  def->open(uri, static_cast<char>(mode), ownerName);
  if (m_stat == 0 && def->stat() == statusWrongOwner && type == dbdef::defTypeSchemaTable)
    def->setStat(statusSchemaDamaged);
  m_stat = def->stat();
  m_impl->isOpened = (m_stat == 0);
}

void database::close() { doClose(); }

void database::doClose() {
  if (tableHeld()) return;
  m_stat = 0;
  releaseDbDef();
  reset();
  m_impl->isOpened = false;
  m_impl->rootDir[0] = 0;
  m_impl->lockReadOnly = false;
}

// ---- Creating and dropping ------------------------------------------------------------

void database::create(const _TCHAR* uri, short type) {
  if (m_impl->dbDef == nullptr) m_impl->dbDef = new dbdef(this, type);
  m_impl->dbDef->create(uri);
  m_stat = m_impl->dbDef->stat();
}

// A table file is dropped with the database only when its name stays inside
// the root directory: no separator, no "." or "..".
bool database::isDroppableFileName(const _TCHAR* name) const {
  if (isEmptyText(name)) return false;
  const tstring text(name);
  if (text == _T(".") || text == _T("..")) return false;
  return text.find_first_of(_T("\\/")) == tstring::npos;
}

void database::drop() {
  dbdef* def = m_impl->dbDef;
  if (def == nullptr) {
    m_stat = statusDatabaseNotOpened;
    return;
  }
  std::vector<tstring> files;
  bool refused = false;
  for (int id = 0; id <= def->tableCount(); ++id) {
    const tabledef* td = def->tableDefs(id);
    if (td == nullptr) continue;
    const tstring name = td->fileName();
    if (!isDroppableFileName(name.c_str())) {
      refused = true;
      continue;
    }
    files.push_back(fileUnderRoot(m_impl->rootDir, name));
  }
  files.push_back(def->uri());

  close();
  if (m_stat != 0) return;

  // A file that does not exist (a table defined but never created) leaves
  // nothing to drop; the first real failure is the result.
  short result = 0;
  for (const tstring& file : files) {
    nsdatabase::dropTable(file.c_str());
    if (m_stat != 0 && m_stat != statusFileNotFound && result == 0) result = m_stat;
  }
  if (result == 0 && refused) result = statusInvalidName;
  m_stat = result;
}

void database::dropTable(const _TCHAR* tableName) {
  dbdef* def = m_impl->dbDef;
  if (def == nullptr) {
    m_stat = statusDatabaseNotOpened;
    return;
  }
  const short id = def->tableNumByName(tableName);
  const tabledef* td = id >= 0 ? def->tableDefs(id) : nullptr;
  if (td == nullptr) {
    m_stat = statusTableNameNotFound;
    return;
  }
  const tstring name = td->fileName();
  if (!isDroppableFileName(name.c_str())) {
    m_stat = statusInvalidName;
    return;
  }
  nsdatabase::dropTable(fileUnderRoot(m_impl->rootDir, name).c_str());
}

// ---- Tables -----------------------------------------------------------------------------

table* database::openTable(const _TCHAR* name, short mode, bool autoCreate,
                           const _TCHAR* ownerName, const _TCHAR* uri) {
  if (m_impl->dbDef == nullptr || !m_impl->isOpened) {
    m_stat = statusDatabaseNotOpened;
    return nullptr;
  }
  const short id = m_impl->dbDef->tableNumByName(name);
  if (id == -1) {
    m_stat = m_impl->dbDef->stat() != 0 ? m_impl->dbDef->stat() : statusTableNameNotFound;
    return nullptr;
  }
  return openTable(id, mode, autoCreate, ownerName, uri);
}

table* database::openTable(short tableId, short mode, bool autoCreate, const _TCHAR* ownerName,
                           const _TCHAR* uri) {
  m_stat = 0;
  dbdef* def = m_impl->dbDef;
  if (def == nullptr || !m_impl->isOpened || m_impl->rootDir[0] == 0) {
    m_stat = statusDatabaseNotOpened;
    return nullptr;
  }
  tabledef* td = def->tableDefs(tableId);
  if (td == nullptr) {
    m_stat = statusTableIndex;
    return nullptr;
  }
  table* tb = createTableObject();
  if (tb == nullptr) {
    m_stat = statusNoMemory;
    return nullptr;
  }
  if (tb->stat() != 0) {  // no room among this object's tables
    m_stat = tb->stat();
    tb->release();
    return nullptr;
  }
  dbdef::cacheFieldPos(td);

  _TCHAR path[uriBufferSize];
  bool fromRoot = false;
  if (!isEmptyText(uri)) {
    if (!copyText(path, uriBufferSize, uri)) m_stat = statusInvalidName;
  } else {
    const tstring name = td->fileName();
    if (name.find(separator) != tstring::npos) {
      if (!copyText(path, uriBufferSize, name)) m_stat = statusInvalidName;
    } else {
      fromRoot = getTableUri(path, tableId) != nullptr;
    }
  }
  if (m_stat != 0) {
    tb->release();
    return nullptr;
  }
  if (m_impl->tableReadOnly) mode = readOnlyMode;

  tb->open(path, static_cast<char>(mode), ownerName);
  bool created = false;
  if (tb->stat() == statusFileNotFound || tb->stat() == statusNoSuchFile) {
    if (!autoCreate || !createTable(tableId, path)) {
      m_stat = tb->stat();
      tb->release();
      return nullptr;
    }
    tb->open(path, static_cast<char>(mode), nullptr);
    if (tb->stat() == 0 && !isEmptyText(ownerName)) tb->setOwnerName(ownerName, 0);
    created = true;
  }
  // A table that did not open is given up with the open's status (51 for
  // another owner name), not with that of the statistics init would ask for.
  if (tb->stat() == 0) tb->init(td, tableId, fromRoot);
  if (m_stat == 0 && tb->stat() == 0 && onTableOpened(tb, tableId, mode, created)) return tb;
  m_stat = tb->stat();
  tb->release();
  return nullptr;
}

_TCHAR* database::getTableUri(_TCHAR* buffer, short tableId) {
  m_stat = 0;
  if (m_impl->dbDef == nullptr || !m_impl->isOpened) {
    m_stat = statusDatabaseNotOpened;
    return nullptr;
  }
  const tabledef* td = m_impl->dbDef->tableDefs(tableId);
  if (td == nullptr) {
    m_stat = statusTableIndex;
    return nullptr;
  }
  const tstring name = td->fileName();
  tstring text;
  if (name.find(separator) != tstring::npos) {
    text = name;  // a path of its own, named by the definition
  } else if (!isDroppableFileName(name.c_str())) {
    // "/" or ".." would lead out of the root directory.
    m_stat = statusInvalidName;
    return nullptr;
  } else {
    text = fileUnderRoot(m_impl->rootDir, name);
  }
  if (!copyText(buffer, uriBufferSize, text)) {
    m_stat = statusInvalidName;
    return nullptr;
  }
  return buffer;
}

bool database::createTable(short tableId, const _TCHAR* uri) {
  m_stat = 0;
  dbdef* def = m_impl->dbDef;
  tabledef* td = def != nullptr ? def->tableDefs(tableId) : nullptr;
  if (td == nullptr) {
    m_stat = def == nullptr ? statusDatabaseNotOpened : statusTableIndex;
    return false;
  }
  // Our engine library takes the definition itself on every road (a file
  // spec cannot say which fields are variable), so a local path it serves
  // goes the same way as a server URI; a Btrieve client library gets the
  // file spec.
  if (isOstrelUri(uri) || (!isEmptyText(uri) && isUseOstrel())) {
    if (isOstrelUri(uri) && !setUseOstrel()) return false;
    char server[uriBufferSize];
    if (toServerUri(server, sizeof server, uri, true) == nullptr) {
      m_stat = statusInvalidName;
      return false;
    }
    unsigned char positionBlock[createPositionBlockSize] = {};
    std::uint32_t length = static_cast<std::uint32_t>(def->totalDefLength(tableId));
    m_stat = m_btrvFunc(opCreate, positionBlock, td, &length, server,
                        static_cast<std::uint16_t>(std::strlen(server)), createFromDefinition,
                        clientID());
    return m_stat == 0;
  }
  std::size_t segments = 0;
  for (int k = 0; k < td->keyCount; ++k) segments += td->keyDefs()[k].validSegmentCount();
  const std::size_t size = std::max(fileSpecBufferSize, fileSpecLength(segments));
  void* buffer = std::calloc(1, size);
  if (buffer == nullptr) {
    m_stat = statusNoMemory;
    return false;
  }
  def->getFileSpec(static_cast<fileSpec*>(buffer), tableId);
  const tstring path = uri != nullptr ? tstring(uri) : tstring(td->fileName());
  nsdatabase::createTable(buffer, static_cast<unsigned int>(size), path.c_str(), -1);
  std::free(buffer);
  return m_stat == 0;
}

bool database::existsTableFile(short tableId, const _TCHAR* ownerName) {
  table* tb = openTable(tableId, readOnlyMode, false, ownerName, nullptr);
  const bool exists = m_stat == 0 || m_stat == statusWrongOwner;
  if (tb != nullptr) tb->release();
  m_stat = 0;
  return exists;
}

// ---- Other operations ---------------------------------------------------------------------

void database::getBtrVersion(btrVersions* versions) {
  nsdatabase::getBtrVersion(versions, m_impl->dbDef != nullptr ? m_impl->dbDef->posblk() : nullptr);
}

short database::continuous(char keyNum, bool option) {
  if (!m_impl->isOpened) return statusDatabaseNotOpened;
  unsigned char positionBlock[positionBlockSize] = {};
  char* list = getContinuousList(option);
  if (list == nullptr) {
    m_stat = statusNoMemory;
    return m_stat;
  }
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(list) + 1);
  m_stat = m_btrvFunc != nullptr
               ? m_btrvFunc(opContinuous, positionBlock, list, &length, nullptr, 0,
                            static_cast<std::int8_t>(keyNum), clientID())
               : statusEngineNotLoaded;
  std::free(list);
  return m_stat;
}

char* database::getContinuousList(int) {
  char* list = static_cast<char*>(std::calloc(1, continuousListSize));
  if (list == nullptr) return nullptr;
  std::size_t used = 0;
  // Appends text (and a comma) while the list keeps its terminator.
  auto append = [&](const char* text, bool comma) {
    const std::size_t n = std::strlen(text) + (comma ? 1 : 0);
    if (used + n + 1 > continuousListSize) return;
    std::memcpy(list + used, text, std::strlen(text));
    used += std::strlen(text);
    if (comma) list[used++] = ',';
  };
  dbdef* def = m_impl->dbDef;
  if (def != nullptr) {
    for (int id = 0; id <= def->tableCount(); ++id) {
      if (def->tableDefs(id) == nullptr) continue;
      _TCHAR path[uriBufferSize];
      if (getTableUri(path, static_cast<short>(id)) == nullptr) continue;
      char ansi[uriBufferSize + 1];
      if (toServerUri(ansi, sizeof ansi, path, false) == nullptr) continue;
      // A UNC name contributes the part from the backslash after its server.
      const char* text = ansi;
      if (const char* unc = std::strstr(ansi, "\\\\")) {
        if (const char* after = std::strchr(unc + 2, '\\')) text = after;
      }
      append(text, true);
    }
  }
  char own[uriBufferSize + 1];
  if (toServerUri(own, sizeof own, nsdatabase::uri(), false) != nullptr) append(own, false);
  m_stat = 0;
  return list;
}

}  // namespace qlm::db::protocol::nubo::client
