#include "qlm/db/protocol/nubo/client/nsdatabase.h"

#include <cstring>
#include <mutex>

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/db/protocol/nubo/client/status_messages.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/platform/clock.h"
#include "qlm/platform/code_page.h"
#include "qlm/platform/debug_output.h"
#include "qlm/platform/dynamic_library.h"
#include "qlm/platform/path.h"

namespace qlm::db::protocol::nubo::client {

namespace {

const unsigned int uriCapacity = 260;           // characters of a stored URI
const std::size_t serverPathCapacity = 260;     // bytes of a URI as the engine receives it
const std::uint16_t maxFileKeyLength = 255;     // create, drop, rename and swap keys
const std::size_t directoryReplySize = 128;
const std::uint32_t flushWaitMilliseconds = 8000;
const short defaultLockWaitCount = 10;
const short defaultLockWaitTime = 100;
const short resetLockWaitTime = 200;

// ---- Process-wide binding of the outside libraries -------------------------
//
// The handles are written under loadMutex (two threads constructing the
// first objects load each library once) and read without a lock through the
// atomic entries. A failed load is tried again at the next chance, so a
// library installed while the program runs is still found.

struct libraryBinding {
  std::mutex loadMutex;
  platform::libraryHandle btrieveModule = nullptr;
  platform::libraryHandle engineModule = nullptr;
  std::atomic<bool> btrieveLoaded{false};
  std::atomic<btrcallidPtr> btrieveEntry{nullptr};
  std::atomic<btrcallidPtr> engineEntry{nullptr};
};

libraryBinding& binding()
{
  // Never freed: objects destroyed while the process ends still find it.
  static libraryBinding* const state = new libraryBinding;
  return *state;
}

// An address inside this library: its folder is searched first.
const char moduleAnchor = 0;

btrcallidPtr entryOf(platform::libraryHandle module)
{
  return reinterpret_cast<btrcallidPtr>(platform::findSymbol(module, engineEntryName));
}

btrcallidPtr loadEngineEntry()
{
  libraryBinding& b = binding();
  if (btrcallidPtr entry = b.engineEntry.load())
    return entry;
  std::lock_guard<std::mutex> lock(b.loadMutex);
  if (b.engineModule == nullptr) {
    b.engineModule = platform::loadLibrary("oscleng_32_1_2.dll", &moduleAnchor);
    if (b.engineModule != nullptr)
      b.engineEntry.store(entryOf(b.engineModule));
  }
  return b.engineEntry.load();
}

// 2 when the engine entry is available, else 1 when a Btrieve entry is,
// else 0.
int loadBtrieveEntries()
{
  libraryBinding& b = binding();
  {
    std::lock_guard<std::mutex> lock(b.loadMutex);
    if (b.btrieveModule == nullptr) {
      b.btrieveModule = platform::loadLibrary("W3Btrv7", &moduleAnchor);
      if (b.btrieveModule == nullptr)
        b.btrieveModule = platform::loadLibrary("WBtrv32", &moduleAnchor);
      if (b.btrieveModule != nullptr) {
        b.btrieveEntry.store(entryOf(b.btrieveModule));
        b.btrieveLoaded.store(true);
      }
    }
  }
  if (loadEngineEntry() != nullptr)
    return 2;
  return b.btrieveEntry.load() != nullptr ? 1 : 0;
}

// ---- Process-wide slot table ---------------------------------------------

nsdatabase* enginsTable[nsdatabase::maxtables] = {};

nsdatabase** defaultEnginsGetter() { return enginsTable; }

std::atomic<enginsGetter> currentGetter{defaultEnginsGetter};
std::mutex enginsMutex;

// Objects that find no free slot still need an id that no live object with
// a slot can have: they draw numbers above the slot range.
std::atomic<std::uint32_t> slotlessCounter{0};

// Time of the last transaction end or abort: bit 32 says one was recorded,
// the low 32 bits hold its tick count.
std::atomic<std::uint64_t> lastTransactionEnd{0};

void recordTransactionEnd()
{
  lastTransactionEnd.store((std::uint64_t(1) << 32) | platform::tickCount());
}

bool isServerUri(const _TCHAR* text)
{
  return containsText(text, _T("btrv://")) || containsText(text, _T("nubo://"));
}

}  // namespace

std::atomic<unsigned int> nsdatabase::m_execCodepage{platform::ansiCodePage()};

// ---- The implementation record --------------------------------------------

struct nsdbimpl {
  int refCount = 1;
  int nesting = 0;
  std::uint16_t slot = 0;
  std::int16_t snapshotCount = 0;
  nstable* tables[nsdatabase::maxtables] = {};
  unsigned char clientId[clientIdSize] = {};
  _TCHAR uri[uriCapacity] = {};
  std::uint16_t openTableCount = 0;
  short lockWaitCount = defaultLockWaitCount;
  short lockWaitTime = defaultLockWaitTime;
  bool uriMode = false;
  bool longFilename = false;
  bool localSharing = false;

  // The slot table this object took its slot from (null: it holds none).
  nsdatabase** slotTable = nullptr;
  // Above 0 while a reset or the destructor runs: releases made by the
  // tables being destroyed then never delete the object under our feet.
  int busy = 0;
  // Tables running program code in the middle of an operation (tableHeld).
  int heldTables = 0;
};

// ---- Construction and lifetime --------------------------------------------

nsdatabase::nsdatabase() : m_nsimpl(nullptr), m_btrvFunc(nullptr), m_stat(0)
{
  bindEntry();
  m_nsimpl = new nsdbimpl;
  takeSlot();

  // Long file names: our engine library takes any name; an old Btrieve
  // client library (before version 9) wants short ones.
  if (binding().engineEntry.load() != nullptr) {
    m_nsimpl->longFilename = true;
  } else {
    unsigned char positionBlock[positionBlockSize] = {};
    btrVersions versions{};
    std::uint32_t length = sizeof versions;
    callEngine(opVersion, positionBlock, &versions, &length, nullptr, 0, 0);
    if (versions.versions[0].majorVersion >= 9 || versions.versions[1].majorVersion >= 9)
      m_nsimpl->longFilename = true;
  }
  if (m_nsimpl->slotTable == nullptr)
    m_stat = statusNoSlot;
}

void nsdatabase::bindEntry()
{
  libraryBinding& b = binding();
  if (!b.btrieveLoaded.load())
    loadBtrieveEntries();
  btrcallidPtr entry = b.btrieveEntry.load();
  if (entry == nullptr)
    entry = loadEngineEntry();
  if (entry == nullptr)
    throwError(_T("Can't load C Interface library"), statusNoLibrary);
  m_btrvFunc = entry;
}

void nsdatabase::takeSlot()
{
  std::lock_guard<std::mutex> lock(enginsMutex);
  nsdatabase** table = currentGetter.load()();
  std::uint32_t slot = 0;
  if (table != nullptr) {
    for (; slot < std::uint32_t(maxtables); ++slot) {
      if (table[slot] == nullptr)
        break;
    }
  }
  if (table != nullptr && slot < std::uint32_t(maxtables)) {
    table[slot] = this;
    m_nsimpl->slotTable = table;
  } else {
    const std::uint32_t range = 0x10000u - std::uint32_t(maxtables);
    slot = std::uint32_t(maxtables) + slotlessCounter.fetch_add(1) % range;
  }
  m_nsimpl->slot = static_cast<std::uint16_t>(slot);
  unsigned char* id = m_nsimpl->clientId;
  std::memset(id, 0, clientIdSize);
  id[12] = 'G';
  id[13] = 'X';
  id[14] = static_cast<unsigned char>(slot & 0xFF);
  id[15] = static_cast<unsigned char>(slot >> 8);
}

void nsdatabase::freeSlot()
{
  nsdatabase** table = m_nsimpl->slotTable;
  if (table != nullptr && table[m_nsimpl->slot] == this)
    table[m_nsimpl->slot] = nullptr;
  m_nsimpl->slotTable = nullptr;
}

nsdatabase::~nsdatabase()
{
  ++m_nsimpl->busy;
  reset();
  std::lock_guard<std::mutex> lock(enginsMutex);
  freeSlot();
  delete m_nsimpl;
  m_nsimpl = nullptr;
  platform::outputDebugString("delete database\n");
}

int nsdatabase::refCount() const { return m_nsimpl->refCount; }

void nsdatabase::addref() { ++m_nsimpl->refCount; }

void nsdatabase::release()
{
  if (m_nsimpl->refCount <= 0)
    return;  // released more often than referenced: already on its way out
  if (--m_nsimpl->refCount == 0 && m_nsimpl->busy == 0)
    delete this;
}

// Not the virtual release: a subclass's release may let go of more than the
// reference a table handle gave back (the database object's schema
// dictionary, for one).
void nsdatabase::internalRelease() { nsdatabase::release(); }

nsdatabase& nsdatabase::operator=(const nsdatabase& other)
{
  if (this == &other)
    return *this;
  m_nsimpl->lockWaitCount = other.m_nsimpl->lockWaitCount;
  m_nsimpl->lockWaitTime = other.m_nsimpl->lockWaitTime;
  m_nsimpl->longFilename = other.m_nsimpl->longFilename;
  m_nsimpl->uriMode = other.m_nsimpl->uriMode;
  setUri(other.uri());
  m_btrvFunc = other.m_btrvFunc;
  return *this;
}

nsdatabase* nsdatabase::clone() const
{
  nsdatabase* copy = new nsdatabase();
  *copy = *this;
  return copy;
}

// ---- Accessors --------------------------------------------------------------

unsigned char* nsdatabase::clientID() const { return m_nsimpl->clientId; }
const _TCHAR* nsdatabase::uri() const { return m_nsimpl->uri; }
bool nsdatabase::uriMode() const { return m_nsimpl->uriMode; }
nstable** nsdatabase::tables() { return m_nsimpl->tables; }
std::uint16_t nsdatabase::openTableCount() const { return m_nsimpl->openTableCount; }
short nsdatabase::lockWaitCount() const { return m_nsimpl->lockWaitCount; }
void nsdatabase::setLockWaitCount(short count) { m_nsimpl->lockWaitCount = count; }
short nsdatabase::lockWaitTime() const { return m_nsimpl->lockWaitTime; }
void nsdatabase::setLockWaitTime(short milliseconds) { m_nsimpl->lockWaitTime = milliseconds; }
bool nsdatabase::localSharing() const { return m_nsimpl->localSharing; }
void nsdatabase::setLocalSharing(bool value) { m_nsimpl->localSharing = value; }
bool nsdatabase::useLongFilename() const { return m_nsimpl->longFilename; }
void nsdatabase::setUseLongFilename(bool value) { m_nsimpl->longFilename = value; }
int nsdatabase::enableTrn() const { return m_nsimpl->nesting; }

void nsdatabase::holdForTable(bool held)
{
  if (held)
    ++m_nsimpl->heldTables;
  else if (m_nsimpl->heldTables > 0)
    --m_nsimpl->heldTables;
}

bool nsdatabase::tableHeld()
{
  if (m_nsimpl->heldTables == 0)
    return false;
  m_stat = statusRefusedWhileCounting;
  return true;
}

int nsdatabase::registerTable(nstable* table)
{
  for (int i = 0; i < maxtables; ++i) {
    if (m_nsimpl->tables[i] == nullptr) {
      m_nsimpl->tables[i] = table;
      ++m_nsimpl->openTableCount;
      return i;
    }
  }
  return maxtables;
}

int nsdatabase::unregisterTable(nstable* table)
{
  for (int i = 0; i < maxtables; ++i) {
    if (m_nsimpl->tables[i] == table && table != nullptr) {
      m_nsimpl->tables[i] = nullptr;
      if (m_nsimpl->openTableCount > 0)
        --m_nsimpl->openTableCount;
      return i;
    }
  }
  return maxtables;
}

unsigned int nsdatabase::execCodePage() { return m_execCodepage.load(); }
void nsdatabase::setExecCodePage(unsigned int codePage) { m_execCodepage.store(codePage); }

// ---- Binding of this object -------------------------------------------------

bool nsdatabase::setUseOstrel()
{
  btrcallidPtr entry = loadEngineEntry();
  if (entry == nullptr) {
    m_stat = statusEngineNotLoaded;
    return false;
  }
  m_btrvFunc = entry;
  m_nsimpl->uriMode = true;
  m_nsimpl->lockWaitCount = 0;
  m_nsimpl->lockWaitTime = 0;
  return true;
}

bool nsdatabase::isUseOstrel() const
{
  btrcallidPtr engine = loadEngineEntry();
  return engine != nullptr && m_btrvFunc == engine;
}

bool nsdatabase::isOstrelUri(const _TCHAR* text) { return containsText(text, _T("nubo://")); }

// A "nubo://" text needs the engine library: false (status 20) when it
// cannot be bound.
bool nsdatabase::prepareEngineFor(const _TCHAR* text)
{
  return !isOstrelUri(text) || setUseOstrel();
}

short nsdatabase::callEngine(std::uint16_t operation, void* positionBlock, void* data,
                             std::uint32_t* dataLength, void* key, std::uint16_t keyLength,
                             std::int8_t keyNumber)
{
  if (m_btrvFunc == nullptr)
    return m_stat = statusEngineNotLoaded;
  std::uint32_t noData = 0;
  m_stat = m_btrvFunc(operation, positionBlock, data, dataLength != nullptr ? dataLength : &noData,
                      key, keyLength, keyNumber, m_nsimpl->clientId);
  return m_stat;
}

// ---- URIs -------------------------------------------------------------------

bool nsdatabase::setUri(const _TCHAR* uri)
{
  const _TCHAR* text = orEmpty(uri);
  bool fits;
  // A server URI is no path: making it "full" would destroy its "//".
  if (m_nsimpl->longFilename || isServerUri(text)) {
    fits = copyBounded(m_nsimpl->uri, uriCapacity, text);
  } else {
    // The short form keeps its letter case: file names are case-sensitive,
    // and an upper-cased path names another file.
    const tstring path = platform::shortPath(platform::fullPath(tstring(text)));
    fits = copyBounded(m_nsimpl->uri, uriCapacity, path.c_str());
  }
  m_nsimpl->uriMode = isServerUri(m_nsimpl->uri);
  if (!fits)
    return false;  // a cut URI names something else
  if (m_nsimpl->uriMode)
    return true;
  return platform::pathExists(tstring(m_nsimpl->uri));
}

char* nsdatabase::toServerUri(char* buf, int size, const _TCHAR* uri, bool engine)
{
  if (buf == nullptr || size <= 0)
    return nullptr;
  const unsigned int codePage = engine ? platform::CP_UTF8 : platform::ansiCodePage();
  if (toEngineBytes(buf, std::size_t(size), orEmpty(uri), codePage) < 0) {
    buf[0] = 0;
    return nullptr;
  }
  return buf;
}

// ---- Files and connections ------------------------------------------------

namespace {

// The path as a file operation sends it: with long file names off, a path
// with a blank goes in its short form.
tstring preparedPath(const _TCHAR* path, bool longFilename)
{
  const tstring text = orEmpty(path);
  if (!longFilename && text.find(_T(' ')) != tstring::npos)
    return platform::shortPath(text);
  return text;
}

}  // namespace

void nsdatabase::createTable(void* spec, unsigned int specLength, const _TCHAR* uri, short mode)
{
  if (!prepareEngineFor(uri))
    return;
  const tstring path = preparedPath(uri, m_nsimpl->longFilename);
  char server[serverPathCapacity];
  if (toServerUri(server, sizeof server, path.c_str(), isUseOstrel()) == nullptr ||
      std::strlen(server) > maxFileKeyLength) {
    m_stat = statusInvalidName;
    return;
  }
  unsigned char positionBlock[positionBlockSize] = {};
  std::uint32_t length = specLength;
  callEngine(opCreate, positionBlock, spec, &length, server,
             static_cast<std::uint16_t>(std::strlen(server)), static_cast<std::int8_t>(mode & 0xFF));
}

void nsdatabase::dropTable(const _TCHAR* uri)
{
  if (!prepareEngineFor(uri))
    return;
  const tstring path = preparedPath(uri, m_nsimpl->longFilename);
  char server[serverPathCapacity];
  // The terminator travels too, and the whole key must stay within 255.
  if (toServerUri(server, sizeof server, path.c_str(), isUseOstrel()) == nullptr ||
      std::strlen(server) + 1 > maxFileKeyLength) {
    m_stat = statusInvalidName;
    return;
  }
  unsigned char positionBlock[positionBlockSize] = {};
  std::uint32_t length = 0;
  callEngine(opCreate, positionBlock, nullptr, &length, server,
             static_cast<std::uint16_t>(std::strlen(server) + 1), createKeyDrop);
}

void nsdatabase::rename(const _TCHAR* oldUri, const _TCHAR* newUri)
{
  if (!prepareEngineFor(oldUri))
    return;
  const tstring oldPath = preparedPath(oldUri, m_nsimpl->longFilename);
  const tstring newPath = preparedPath(newUri, m_nsimpl->longFilename);
  sendFilePair(oldPath.c_str(), newPath.c_str(), createKeyRename);
}

void nsdatabase::swapTablename(const _TCHAR* uri1, const _TCHAR* uri2)
{
  sendFilePair(orEmpty(uri1), orEmpty(uri2), createKeySwapNames);
}

void nsdatabase::sendFilePair(const _TCHAR* first, const _TCHAR* second, std::int8_t keyNumber)
{
  const bool engine = isUseOstrel();
  char firstServer[serverPathCapacity];
  char secondServer[serverPathCapacity];
  if (toServerUri(firstServer, sizeof firstServer, first, engine) == nullptr ||
      toServerUri(secondServer, sizeof secondServer, second, engine) == nullptr ||
      std::strlen(firstServer) > maxFileKeyLength || std::strlen(secondServer) > maxFileKeyLength) {
    m_stat = statusInvalidName;
    return;
  }
  unsigned char positionBlock[positionBlockSize] = {};
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(firstServer));
  callEngine(opCreate, positionBlock, firstServer, &length, secondServer,
             static_cast<std::uint16_t>(std::strlen(secondServer)), keyNumber);
}

bool nsdatabase::connect(const _TCHAR* uri, bool newConnection)
{
  return sendConnect(uri, newConnection ? connectKeyNew : connectKeyReuse);
}

bool nsdatabase::disconnect(const _TCHAR* uri) { return sendConnect(uri, connectKeyDisconnect); }

bool nsdatabase::sendConnect(const _TCHAR* uri, std::int8_t keyNumber)
{
  if (!prepareEngineFor(uri))
    return false;
  char server[serverPathCapacity];
  if (toServerUri(server, sizeof server, orEmpty(uri), isUseOstrel()) == nullptr) {
    m_stat = statusInvalidName;
    return false;
  }
  std::uint32_t length = 0;
  callEngine(opConnect, nullptr, nullptr, &length, server,
             static_cast<std::uint16_t>(std::strlen(server) + 1), keyNumber);
  return m_stat == 0;
}

void nsdatabase::readDatabaseDirectory(_TCHAR* buf, unsigned char size)
{
  char reply[directoryReplySize] = {};
  std::uint32_t length = 0;
  callEngine(opGetDirectory, nullptr, nullptr, &length, reply, sizeof reply, 0);
  if (buf == nullptr || size == 0)
    return;
  if (m_stat != 0) {
    buf[0] = 0;
    return;
  }
  reply[directoryReplySize - 1] = 0;  // whatever the engine wrote, it ends here
  fromAnsiBytes(buf, size, reply);
}

// ---- Transactions and snapshots ---------------------------------------------

void nsdatabase::beginTrn(short bias)
{
  if (m_nsimpl->nesting > 0) {
    ++m_nsimpl->nesting;
    return;
  }
  const std::uint16_t operation = static_cast<std::uint16_t>(opBeginTransaction + std::uint16_t(bias));
  if (callEngine(operation, nullptr, nullptr, nullptr, nullptr, 0, 0) == 0)
    m_nsimpl->nesting = 1;
}

void nsdatabase::endTrn()
{
  if (m_nsimpl->nesting <= 0) {
    m_nsimpl->nesting = 0;
    return;
  }
  if (--m_nsimpl->nesting == 0) {
    callEngine(opEndTransaction, nullptr, nullptr, nullptr, nullptr, 0, 0);
    recordTransactionEnd();
  }
}

void nsdatabase::abortTrn()
{
  callEngine(opAbortTransaction, nullptr, nullptr, nullptr, nullptr, 0, 0);
  m_nsimpl->nesting = 0;
  recordTransactionEnd();
}

bool nsdatabase::trnsactionFlushWaitStatus()
{
  const std::uint64_t last = lastTransactionEnd.load();
  if ((last >> 32) == 0)
    return false;
  const std::uint32_t elapsed = platform::tickCount() - static_cast<std::uint32_t>(last);
  return elapsed < flushWaitMilliseconds;
}

void nsdatabase::beginSnapshot()
{
  if (m_nsimpl->snapshotCount == 0)
    callEngine(opBeginSnapshot, nullptr, nullptr, nullptr, nullptr, 0, 0);
  ++m_nsimpl->snapshotCount;
}

void nsdatabase::endSnapshot()
{
  // An end without a begin leaves the count at 0: a count below 0 would make
  // the next begin send nothing, and the program would read outside any
  // snapshot while it believes itself inside one.
  if (m_nsimpl->snapshotCount <= 0) {
    m_nsimpl->snapshotCount = 0;
    return;
  }
  if (--m_nsimpl->snapshotCount == 0)
    callEngine(opEndSnapshot, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

// ---- Versions ---------------------------------------------------------------

void nsdatabase::getBtrVersion(btrVersions* versions, unsigned char* posblk)
{
  unsigned char scratch[positionBlockSize] = {};
  std::uint32_t length = sizeof(btrVersions);
  callEngine(opVersion, posblk != nullptr ? posblk : scratch, versions, &length, nullptr, 0, 0);
  if (versions == nullptr)
    return;

  // The third entry names the server module. A server (or network drive)
  // that answers with two entries gets one derived from the second; a local
  // path has none.
  const _TCHAR* uri = m_nsimpl->uri;
  const std::size_t driveLength = uri[0] == 0 ? 0 : (uri[1] == 0 ? 1 : 2);
  const bool remote = m_nsimpl->uriMode || (uri[0] == _T('\\') && uri[1] == _T('\\')) ||
                      platform::isRemoteDrive(tstring(uri, driveLength));
  const std::uint32_t entrySize = sizeof(btrVersion);
  btrVersion& server = versions->versions[1];
  btrVersion& module = versions->versions[2];
  if (remote) {
    if (length >= 2 * entrySize && length < 3 * entrySize) {
      module.majorVersion = server.majorVersion;
      module.minorVersion = server.minorVersion;
      module.moduleType = 'F';
    }
  } else {
    std::memset(&module, 0, sizeof module);
  }
}

// ---- Reset --------------------------------------------------------------------

void nsdatabase::reset()
{
  if (tableHeld())
    return;
  ++m_nsimpl->busy;
  if (m_nsimpl->nesting > 0) {
    const int answer = platform::messageBox(nullptr, _T("Is an uncompleted transaction aborted?"),
                                            nullptr, platform::mbOkCancel | platform::mbIconQuestion);
    m_nsimpl->nesting = 1;
    if (answer == platform::idOk)
      abortTrn();
    else
      endTrn();
  }
  for (int i = 0; i < maxtables; ++i) {
    if (nstable* table = m_nsimpl->tables[i]) {
      table->destroy();
      m_nsimpl->tables[i] = nullptr;
    }
  }
  m_nsimpl->lockWaitCount = defaultLockWaitCount;
  m_nsimpl->lockWaitTime = resetLockWaitTime;
  m_nsimpl->openTableCount = 0;
  m_nsimpl->uri[0] = 0;

  callEngine(opReset, nullptr, nullptr, nullptr, nullptr, 0, 0);
  if (callEngine(opStop, nullptr, nullptr, nullptr, nullptr, 0, 0) == statusStopNotNeeded)
    m_stat = 0;

  if (btrcallidPtr btrieve = binding().btrieveEntry.load())
    m_btrvFunc = btrieve;
  --m_nsimpl->busy;
}

short nsdatabase::nuboErr(HWND window, _TCHAR* out)
{
  return client::nuboErr(window, m_stat, _T("Engin"), out);
}

void registEnginsPtr(enginsGetter getter)
{
  std::lock_guard<std::mutex> lock(enginsMutex);
  currentGetter.store(getter != nullptr ? getter : defaultEnginsGetter);
}

}  // namespace qlm::db::protocol::nubo::client
