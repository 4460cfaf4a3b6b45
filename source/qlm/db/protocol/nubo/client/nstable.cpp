/*
 * Turns opens, reads, writes, position requests and statistics on one table into calls of the
 * engine entry bound by the handle's nsdatabase. A request fills the call areas (data buffer, key
 * buffer, their lengths and the key number) and passes through nubo(), which checks state and
 * rights, calls the engine, retries on locks and leaves the answer in m_stat. Record and key
 * images come from hooks whose base versions stand near the end, so a derived handle can supply
 * its own. The table must be open before operations other than the open reach the engine. While a
 * refusal status is set, requests are answered with it instead of being sent.
 */
#include "qlm/db/protocol/nubo/client/nstable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/status_messages.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/platform/clock.h"
#include "qlm/platform/code_page.h"
#include "qlm/platform/debug_output.h"
#include "qlm/platform/path.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// This is also the bound getDirURI and getFileName copy with, so the buffer a caller hands them
// must have room for this many characters.
const unsigned int uriCapacity = 260;            // characters of a stored table URI
const std::size_t serverPathCapacity = 260;      // bytes of a URI as the engine receives it
const std::size_t ownerNameCapacity = 20;        // bytes of an owner name area
const std::size_t maxOwnerNameBytes = 10;
const std::size_t statsKeySize = 256;
const std::uint16_t statsKeyLength = 255;
const std::size_t statsBufferSize = 1920;
const std::size_t statsRecordLengthOffset = 0;
const std::size_t statsRecordCountOffset = 6;
const int maxPercentage = 10000;
const int bookmarkGrowthAttempts = 11;
const char noCurrencyChange = -1;
const char keyNumberFlag = char(0x80);
const int localSharingShift = 64;

// A number of the statistics reply, stored in the machine's order.
template <class number>
number statsValueAt(const unsigned char* buffer, std::size_t offset) {
  // The bytes are copied rather than read through a cast pointer because an offset such as 6 is
  // not aligned for a four-byte number.
  number value = 0;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}


}  // namespace

const bool nstable::inkey = true;

// Open, owner names and statistics borrow the caller's data buffer, key
// buffer, key length and key number for one call: the caller finds its own
// again when the call returns, whatever the call answered.
struct nstable::callAreasGuard {
  // m_datalen is not among the kept values: the engine receives its address, so after the call it
  // holds whatever length the call left there. Declare the guard after the local buffers it stands
  // in for; it is then destroyed first, and the handle does not keep pointers to dead stack
  // memory.
  explicit callAreasGuard(nstable& caller)
      : caller(caller), data(caller.m_data), key(caller.m_keybuf), keyLength(caller.m_keylen),
        keyNumber(caller.m_keynum) {}
  ~callAreasGuard() {
    caller.m_data = data;
    caller.m_keybuf = key;
    caller.m_keylen = keyLength;
    caller.m_keynum = keyNumber;
  }
  callAreasGuard(const callAreasGuard&) = delete;
  callAreasGuard& operator=(const callAreasGuard&) = delete;

  nstable& caller;
  void* const data;
  void* const key;
  const std::uint16_t keyLength;
  const char keyNumber;
};

// The handle's state between calls. The bookmark and percentage fields double as data buffers: the
// engine writes its reply straight into them, so the last bookmark is still there for the
// seekByBookmark() that takes no arguments.
struct nstimpl {
  // The creator owns this first reference, so one release() without an addref() deletes the
  // handle.
  int refCount = 1;
  bulkInsert* bulkIns = nullptr;
  nsdatabase* database = nullptr;
  int percentage = 0;
  std::uint32_t bookmark = 0;
  // Stored before the open is tried, so the status text of a failed open can still name the table.
  _TCHAR uri[uriCapacity] = {};
  // The engine gets this same block on each call of the handle and keeps its place in the file
  // there, so the block must live, unmoved, as long as the table is open.
  unsigned char posblk[positionBlockSize] = {};
  short tableid = 0;
  bool shared = false;
  bool open = false;
  // Set from the kind of write, not from its status: true after a direct insert that lets the
  // engine move the position and after an update by key, false after a bulk insert, an insert with
  // ncc or another update.
  bool writeMovedCursor = false;
  short refusal = 0;  // see setRefusal
};

// ---- Lifetime -----------------------------------------------------------------

nstable::nstable(nsdatabase* database)
    : m_op(0), m_data(nullptr), m_buflen(0), m_datalen(0), m_keybuf(nullptr), m_keybuflen(0),
      m_keylen(0), m_stat(0), m_keynum(0),
      m_rights(rightRead | rightUpdate | rightInsert | rightDelete), m_nstimpl(new nstimpl)
{
  // A handle refused here has no database. It remains a valid object that can be deleted, but
  // open() answers the same status and other engine operations answer statusNotOpen.
  if (database == nullptr || database->openTableCount() >= nsdatabase::maxtables) {
    m_stat = statusTooManyOpenTables;
    return;
  }
  m_nstimpl->database = database;
  // The reference is taken before registering and given back last in the destructor, so the
  // database outlives its entry for this table.
  database->addref();
  database->registerTable(this);
}

nstable::~nstable()
{
  // Pending bulk records are dropped, never sent from a destructor.
  doAbortBulkInsert();
  // Closing needs the database's engine entry and client id, so it has to come before the
  // reference is given up.
  close();
  if (nsdatabase* database = m_nstimpl->database) {
    // A shared handle already left the database's list in setShared(); only its reference remains
    // to be dropped.
    if (!m_nstimpl->shared)
      database->unregisterTable(this);
    m_nstimpl->database = nullptr;
    // This may be the last reference and delete the database, so nothing after it may use the
    // pointer.
    database->internalRelease();
  }
  delete m_nstimpl;
}

int nstable::refCount() const { return m_nstimpl->refCount; }

void nstable::addref() { ++m_nstimpl->refCount; }

void nstable::release()
{
  test(this);
  // The last reference cannot go while an operation of the handle runs
  // program code: the operation goes on with the handle when it returns.
  if (m_nstimpl->refCount == 1 && refused())
    return;
  try {
    if (m_nstimpl->refCount > 0 && --m_nstimpl->refCount == 0)
      delete this;
  } catch (...) {
    // A release runs in clean-up paths; an error there has nowhere to go.
  }
}

void nstable::destroy()
{
  // Unlike release(), this ignores the reference count: the handle goes at once, whoever still
  // holds a reference. A shared handle is left alone and ends through release().
  if (refused())
    return;
  if (!m_nstimpl->shared)
    delete this;
}

void nstable::setShared()
{
  // Only the registration ends here. The database reference stays, so a shared handle can go on
  // calling the engine and keeps the database alive.
  m_nstimpl->shared = true;
  if (m_nstimpl->database != nullptr)
    m_nstimpl->database->unregisterTable(this);
}

// ---- Accessors --------------------------------------------------------------

const _TCHAR* nstable::uri() const { return m_nstimpl->uri; }
unsigned char* nstable::posblk() const { return m_nstimpl->posblk; }
nsdatabase* nstable::nsdb() const { return m_nstimpl->database; }
bulkInsert* nstable::bulkIns() const { return m_nstimpl->bulkIns; }
bulkInsert*& nstable::bulkInsSlot() { return m_nstimpl->bulkIns; }
bool nstable::isOpen() const { return m_nstimpl->open; }
bool nstable::writeMovedCursor() const { return m_nstimpl->writeMovedCursor; }
void nstable::setIsOpen(bool open) { m_nstimpl->open = open; }
short nstable::tableid() const { return m_nstimpl->tableid; }
void nstable::setTableid(short id) { m_nstimpl->tableid = id; }

// ---- The engine call ----------------------------------------------------------

void nstable::setRefusal(short status)
{
  // The database is told only when refusing starts or stops. Going from 0 to 41 holds it and going
  // from 41 to another nonzero status sends nothing, so one hold is matched by one release.
  const bool wasRefusing = m_nstimpl->refusal != 0;
  m_nstimpl->refusal = status;
  if (m_nstimpl->database != nullptr && wasRefusing != (status != 0))
    m_nstimpl->database->holdForTable(status != 0);
}

// A true result has already put the refusal into m_stat, so the caller can return at once without
// setting a status. With no refusal, m_stat is left untouched.
bool nstable::refused()
{
  if (m_nstimpl->refusal == 0)
    return false;
  m_stat = m_nstimpl->refusal;
  return true;
}

bool nstable::isLockStatus() const
{
  return m_stat == statusRecordLocked || m_stat == statusFileLocked;
}

// The single way to the engine for this handle. The caller must have set the data buffer, key
// buffer, lengths and key number beforehand; a check that fails here sets m_stat and returns
// before the engine sees anything.
void nstable::nubo(std::uint16_t operation)
{
  m_op = operation;
  if (refused())
    return;
  // Operation codes up to opDelete pass without the read right, since inserts, updates and deletes
  // test their own rights before they get here. A lock bias only raises the code, so a biased read
  // is still caught.
  if (operation > opDelete && !canRead()) {
    m_stat = statusNoReadRight;
    return;
  }
  nsdatabase* database = m_nstimpl->database;
  // A negative setting means "do not wait": it must never become 65535
  // retries or a sleep of weeks.
  const short retries = database != nullptr ? std::max<short>(database->lockWaitCount(), 0) : 0;
  const short waitTime = database != nullptr ? std::max<short>(database->lockWaitTime(), 0) : 0;
  // A setting of 2 allows three calls in all: attempts 0, 1 and 2, with the return after the third
  // locked answer. A setting of 0 means one call.
  for (short attempt = 0;; ++attempt) {
    if (m_op != opOpen && !m_nstimpl->open) {
      m_stat = statusNotOpen;
      return;
    }
    // A close inside a transaction is turned down here, and doClose() then leaves the open flag
    // set, so the close can be repeated once the transaction has ended.
    if (m_op == opClose && database != nullptr && database->enableTrn() > 0) {
      m_stat = statusInTransaction;
      return;
    }
    if (database == nullptr || database->btrvFunc() == nullptr) {
      m_stat = statusEngineNotLoaded;
      return;
    }
    // The data length goes by address: it carries the buffer size in and can come back changed,
    // which is why the methods set it anew before their calls.
    m_stat = database->btrvFunc()(m_op, m_nstimpl->posblk, m_data, &m_datalen, m_keybuf, m_keylen,
                                  static_cast<std::int8_t>(m_keynum), database->clientID());
    if (!isLockStatus())
      return;
    if (waitTime > 0)
      platform::sleepMilliseconds(static_cast<std::uint32_t>(waitTime));
    if (attempt >= retries)
      return;
  }
}

// ---- Open and close -------------------------------------------------------------

void nstable::open(const _TCHAR* uri, char mode, const _TCHAR* ownerName)
{
  doOpen(uri, mode, ownerName);
}

void nstable::close() { doClose(); }

void nstable::doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName)
{
  nsdatabase* database = m_nstimpl->database;
  if (database == nullptr) {
    m_stat = statusTooManyOpenTables;
    return;
  }
  tstring path = orEmpty(uri);
  // A path with a space is replaced by its short form unless the database allows long names.
  if (!database->useLongFilename() && path.find(_T(' ')) != tstring::npos)
    path = platform::shortPath(path);
  if (!copyBounded(m_nstimpl->uri, uriCapacity, path.c_str())) {
    m_stat = statusInvalidName;
    return;
  }
  // This has to come before the URI is converted: the binding decides whether toServerUri writes
  // UTF-8 or the ANSI code page.
  if (nsdatabase::isOstrelUri(m_nstimpl->uri) && !database->setUseOstrel()) {
    m_stat = statusEngineNotLoaded;
    return;
  }

  char server[serverPathCapacity];
  if (nsdatabase::toServerUri(server, sizeof server, m_nstimpl->uri, database->isUseOstrel()) ==
      nullptr) {
    m_stat = statusInvalidName;
    return;
  }
  const std::size_t serverLength = std::strlen(server) + 1;

  char owner[ownerNameCapacity] = {};
  std::uint32_t ownerLength = 0;
  // A null or empty owner name sends no data at all, with length 0. Otherwise the length counts
  // the terminator, so a name of 10 bytes, the longest accepted, is sent as 11.
  if (ownerName != nullptr && ownerName[0] != 0) {
    const int bytes = toEngineBytes(owner, sizeof owner, ownerName, platform::ansiCodePage());
    if (bytes < 0 || std::size_t(bytes) > maxOwnerNameBytes) {
      m_stat = statusOwnerNameTooLong;
      return;
    }
    ownerLength = static_cast<std::uint32_t>(bytes) + 1;
  }

  const callAreasGuard keptAreas(*this);
  m_keybuf = server;
  m_keylen = static_cast<std::uint16_t>(serverLength);
  // Local sharing is passed as a shift of the open mode: mode 0 goes out as -64 and mode -2 as
  // -66.
  m_keynum = database->localSharing() ? static_cast<char>(mode - localSharingShift) : mode;
  m_data = ownerLength != 0 ? owner : nullptr;
  m_datalen = ownerLength;
  nubo(opOpen);
  if (m_stat == 0)
    m_nstimpl->open = true;
}

void nstable::doClose()
{
  test(this);
  if (!m_nstimpl->open)
    return;
  nubo(opClose);
  if (m_stat == 0)
    m_nstimpl->open = false;
}

// ---- Reads ------------------------------------------------------------------------

// The lock bias rides on the operation code of every read below.
void nstable::readRecord(std::uint16_t operation, std::uint16_t bias, std::uint16_t keyLength)
{
  // The full buffer size is offered again for each read, because the previous call may have left a
  // shorter length in m_datalen.
  m_datalen = m_buflen;
  m_keylen = keyLength;
  // A hook that runs after a read sees only successful ones; on an error the status goes straight
  // back to the caller.
  nubo(static_cast<std::uint16_t>(operation + bias));
  if (m_stat == 0)
    onReadAfter();
}

// A seek by key value sends the key image; the moves to an end or a neighbour
// send the key buffer as it is; the steps in stored order keep the last length.
void nstable::seek(std::uint16_t bias) { readRecord(opGetEqual, bias, writeKeyData()); }
void nstable::seekFirst(std::uint16_t bias) { readRecord(opGetFirst, bias, m_keybuflen); }
void nstable::seekLast(std::uint16_t bias) { readRecord(opGetLast, bias, m_keybuflen); }
void nstable::seekNext(std::uint16_t bias) { readRecord(opGetNext, bias, m_keybuflen); }
void nstable::seekPrev(std::uint16_t bias) { readRecord(opGetPrevious, bias, m_keybuflen); }

void nstable::seekGreater(bool orEqual, std::uint16_t bias)
{
  readRecord(orEqual ? opGetGreaterOrEqual : opGetGreater, bias, writeKeyData());
}

void nstable::seekLessThan(bool orEqual, std::uint16_t bias)
{
  readRecord(orEqual ? opGetLessThanOrEqual : opGetLessThan, bias, writeKeyData());
}

void nstable::stepFirst(std::uint16_t bias) { readRecord(opStepFirst, bias, m_keylen); }
void nstable::stepLast(std::uint16_t bias) { readRecord(opStepLast, bias, m_keylen); }
void nstable::stepNext(std::uint16_t bias) { readRecord(opStepNext, bias, m_keylen); }
void nstable::stepPrev(std::uint16_t bias) { readRecord(opStepPrevious, bias, m_keylen); }

// ---- Writes -------------------------------------------------------------------------

std::uint16_t nstable::insert(bool ncc) { return doInsert(ncc); }

void nstable::insertRaw(std::uint32_t length)
{
  // Sends the data buffer as it stands: the insert right, the insert hooks and bulk collecting are
  // all passed by. The caller must have filled the buffer with length bytes.
  m_datalen = length;
  m_keylen = m_keybuflen;
  nubo(opInsert);
}

void nstable::update(eUpdateType type) { doUpdate(type); }

void nstable::del(bool inkey) { doDel(inkey); }

std::uint16_t nstable::doInsert(bool ncc)
{
  nsdatabase* database = m_nstimpl->database;
  // Remembered so that only a transaction begun by the hook is undone. If the nesting was 1 here
  // and is 2 after a failed hook, abortTrn() is called; if it is still 1, the caller's transaction
  // is left alone.
  const int nestingAtEntry = database != nullptr ? database->enableTrn() : 0;
  if (refused())
    return 0;
  if (!canInsert()) {
    m_stat = statusNoInsertRight;
    return 0;
  }
  // The hook reports failure through m_stat, so a status left by an earlier operation must be
  // cleared or it would stop this insert.
  m_stat = 0;
  const int beforeResult = onInsertBefore();
  if (m_stat != 0) {
    // The hook may have begun a transaction of its own: do not leave it open.
    if (database != nullptr && database->enableTrn() > nestingAtEntry)
      database->abortTrn();
    return 0;
  }
  const char savedKeyNumber = m_keynum;
  m_keylen = m_keybuflen;
  // Asked for after the hook, which writes the record image whose length is wanted here.
  m_datalen = getWriteImageLen();
  std::uint16_t result = 0;
  // While a bulk insert is active the record is only handed to it, and the result is what
  // appendBulkRecord() returns. A direct insert returns 1 on success and 0 otherwise.
  if (m_nstimpl->bulkIns != nullptr) {
    result = appendBulkRecord();
  } else {
    if (ncc)
      m_keynum = noCurrencyChange;
    nubo(opInsert);
    if (m_stat == 0)
      result = 1;
  }
  m_keynum = savedKeyNumber;
  m_nstimpl->writeMovedCursor = m_nstimpl->bulkIns == nullptr && !ncc;
  // Called for failed inserts as well; the hook has to look at m_stat itself, as the base version
  // does.
  onInsertAfter(beforeResult);
  return result;
}

void nstable::doUpdate(eUpdateType type)
{
  nsdatabase* database = m_nstimpl->database;
  const int nestingAtEntry = database != nullptr ? database->enableTrn() : 0;
  if (refused())
    return;
  if (!canWrite()) {
    m_stat = statusNoUpdateRight;
    return;
  }
  // An update by key finds its record through the key value, so it needs no current record. The
  // other kinds change the record the cursor stands on.
  if (type != updateByKey && !placeCursorOnRecord())
    return;
  if (!onUpdateCheck(type))
    return;
  m_stat = 0;
  const int beforeResult = onUpdateBefore();
  if (m_stat != 0) {
    if (database != nullptr && database->enableTrn() > nestingAtEntry)
      database->abortTrn();
    return;
  }
  const char savedKeyNumber = m_keynum;
  m_keylen = m_keybuflen;
  // Without a currency change, key number -1 goes out with the whole key buffer length. The other
  // kinds send the key image, whose length writeKeyData() returns.
  if (type == updateNoCurrencyChange)
    m_keynum = noCurrencyChange;
  else
    m_keylen = writeKeyData();
  m_datalen = getWriteImageLen();
  const bool engine = database != nullptr && database->isUseOstrel();
  nubo(type == updateByKey && engine ? opUpdateByKey : opUpdate);
  m_keynum = savedKeyNumber;
  m_nstimpl->writeMovedCursor = type == updateByKey;
  onUpdateAfter(beforeResult);
}

void nstable::doDel(bool inkey)
{
  if (refused())
    return;
  if (!canDelete()) {
    m_stat = statusNoUpdateRight;
    return;
  }
  if (!inkey && !placeCursorOnRecord())
    return;
  if (!onDeleteCheck(inkey))
    return;
  m_datalen = m_buflen;
  if (!inkey) {
    nubo(opDelete);
    return;
  }
  nsdatabase* database = m_nstimpl->database;
  // The engine library can delete by key value in one call, but the key must identify a single
  // record. The base isUniqeKey() answers false, so a handle that does not replace it gets
  // statusInvalidKeyNumber here.
  if (database != nullptr && database->isUseOstrel()) {
    if (!isUniqeKey(m_keynum)) {
      m_stat = statusInvalidKeyNumber;
      return;
    }
    m_keylen = writeKeyData();
    nubo(opDeleteByKey);
    return;
  }
  // A Btrieve client library deletes the current record only: position on
  // the key value first.
  seek(0);
  if (m_stat != 0)
    return;
  nubo(opDelete);
}

// ---- Positions ------------------------------------------------------------------------

std::uint32_t nstable::bookmark()
{
  // The return value 0 stands for no current record. After a failed engine call the stored field
  // is returned as it is, so callers need to check the status too.
  if (!placeCursorOnRecord())
    return 0;
  void* savedData = m_data;
  m_data = &m_nstimpl->bookmark;
  m_datalen = sizeof m_nstimpl->bookmark;
  nubo(opGetPosition);
  m_data = savedData;
  return m_nstimpl->bookmark;
}

void nstable::seekByBookmark(std::uint32_t bookmark, std::uint16_t bias)
{
  const std::uint16_t operation = static_cast<std::uint16_t>(opGetDirect + bias);
  if (refused())
    return;
  if (m_data == nullptr || m_buflen < sizeof bookmark) {
    m_stat = statusDataBufferTooShort;
    return;
  }
  // The buffer carries the bookmark in and the record out, so it must hold at least the four bytes
  // of the bookmark.
  std::memcpy(m_data, &bookmark, sizeof bookmark);
  m_datalen = m_buflen;
  m_keylen = m_keybuflen;
  nubo(operation);
  // A record longer than the buffer is retried with twice the size, at most 11 times: 100 bytes
  // can grow to 204800. The base doResizeDataBuffer() returns false, which ends the loop after the
  // first call.
  for (int attempt = 0; m_stat == statusDataBufferTooShort && attempt < bookmarkGrowthAttempts;
       ++attempt) {
    if (m_buflen > 0x7FFFFFFFu)
      break;  // doubling would wrap
    const std::uint32_t size = m_buflen * 2;
    if (!doResizeDataBuffer(size))
      break;
    // The size changes only after the resize succeeded, so m_buflen does not claim room that is
    // not there.
    m_buflen = size;
    // The bookmark is written again because the buffer may have been replaced or written into by
    // the failed call.
    std::memcpy(m_data, &bookmark, sizeof bookmark);
    m_datalen = m_buflen;
    nubo(operation);
  }
  if (m_stat == 0)
    onReadAfter();
}

void nstable::seekByBookmark() { seekByBookmark(m_nstimpl->bookmark, 0); }

int nstable::getPercentage()
{
  void* savedData = m_data;
  m_data = &m_nstimpl->percentage;
  m_datalen = sizeof m_nstimpl->percentage;
  m_keylen = m_keybuflen;
  nubo(opFindPercentage);
  m_data = savedData;
  // Only the low 16 bits are the result: a field holding 0x00011388 gives 0x1388, which is 5000.
  return m_nstimpl->percentage & 0xFFFF;
}

int nstable::getPercentage(std::uint32_t bookmark)
{
  void* savedData = m_data;
  const char savedKeyNumber = m_keynum;
  // One field serves both ways: the bookmark goes in through it and the reply comes back in it.
  // Key number -1 marks the call as asking about this bookmark and is undone afterwards.
  std::memcpy(&m_nstimpl->percentage, &bookmark, sizeof bookmark);
  m_data = &m_nstimpl->percentage;
  m_datalen = sizeof m_nstimpl->percentage;
  m_keylen = m_keybuflen;
  m_keynum = noCurrencyChange;
  nubo(opFindPercentage);
  m_keynum = savedKeyNumber;
  m_data = savedData;
  return m_nstimpl->percentage & 0xFFFF;
}

void nstable::seekByPercentage(int percentage)
{
  // Values outside the range are clamped, not refused: -5 becomes 0 and 12345 becomes 10000.
  const std::uint32_t value = static_cast<std::uint32_t>(std::min(std::max(percentage, 0), maxPercentage));
  if (refused())
    return;
  if (m_data == nullptr || m_buflen < sizeof value) {
    m_stat = statusDataBufferTooShort;
    return;
  }
  std::memcpy(m_data, &value, sizeof value);
  readRecord(opGetByPercentage, 0, m_keybuflen);
}

void nstable::seekByPercentage() { seekByPercentage(m_nstimpl->percentage); }

// ---- Owner names, indexes, locks and statistics ---------------------------------

void nstable::setOwnerName(const _TCHAR* name, char mode)
{
  // Two copies: the engine may write into either buffer.
  char keyCopy[ownerNameCapacity] = {};
  char dataCopy[ownerNameCapacity] = {};
  const int bytes = toEngineBytes(keyCopy, sizeof keyCopy, orEmpty(name),
                                  platform::ansiCodePage());
  // A name open() would refuse could never be given again: refuse it here.
  if (bytes < 0 || std::size_t(bytes) > maxOwnerNameBytes) {
    m_stat = statusOwnerNameTooLong;
    return;
  }
  std::memcpy(dataCopy, keyCopy, sizeof dataCopy);

  const callAreasGuard keptAreas(*this);
  m_keybuf = keyCopy;
  m_data = dataCopy;
  m_keylen = static_cast<std::uint16_t>(bytes + 1);
  m_datalen = static_cast<std::uint32_t>(bytes + 1);
  m_keynum = mode;
  nubo(opSetOwner);
}

void nstable::clearOwnerName() { nubo(opClearOwner); }

void nstable::createIndex(bool specifyKeyNum) { doCreateIndex(specifyKeyNum); }

void nstable::doCreateIndex(bool specifyKeyNum) { sendIndexOperation(opCreateIndex, specifyKeyNum); }

void nstable::dropIndex(bool norenumber) { sendIndexOperation(opDropIndex, norenumber); }

// The flag travels in the key number of this one call only: adding it a
// second time gives the caller's key number back.
void nstable::sendIndexOperation(std::uint16_t operation, bool flagged)
{
  // With key number 3 the engine sees the byte 0x83. Adding 0x80 again gives 0x103, of which the
  // byte keeps 0x03.
  if (flagged)
    m_keynum = static_cast<char>(m_keynum + keyNumberFlag);
  nubo(operation);
  if (flagged)
    m_keynum = static_cast<char>(m_keynum + keyNumberFlag);
}

void nstable::unlock(std::uint32_t bookmark)
{
  void* savedData = m_data;
  // With key number -1 the bookmark names the record to unlock. With other key numbers the data
  // buffer stays the handle's own and the argument's value is not sent.
  if (m_keynum == noCurrencyChange)
    m_data = &bookmark;
  m_datalen = sizeof bookmark;
  nubo(opUnlock);
  m_data = savedData;
}

void nstable::stats(void* buffer, unsigned int size, bool estimate)
{
  char key[statsKeySize] = {};
  const callAreasGuard keptAreas(*this);
  m_data = buffer;
  m_datalen = size;
  m_keybuf = key;
  m_keylen = statsKeyLength;
  m_keynum = estimate ? 1 : 0;
  nubo(opStat);
}

std::uint32_t nstable::recordCount(bool estimate, bool fromCurrent, eFindType direction)
{
  return doRecordCount(estimate, fromCurrent, direction);
}

// The base version reads the count from the file statistics and ignores the position and the
// direction. It returns 0 on failure as well as for an empty table, so the status tells the two
// apart.
std::uint32_t nstable::doRecordCount(bool estimate, bool, eFindType)
{
  unsigned char buffer[statsBufferSize] = {};
  stats(buffer, sizeof buffer, estimate);
  return m_stat == 0 ? statsValueAt<std::uint32_t>(buffer, statsRecordCountOffset) : 0;
}

std::uint16_t nstable::recordLength()
{
  unsigned char buffer[statsBufferSize] = {};
  stats(buffer, sizeof buffer, true);
  return m_stat == 0 ? statsValueAt<std::uint16_t>(buffer, statsRecordLengthOffset) : 0;
}

std::uint32_t nstable::getWriteImageLen() { return doGetWriteImageLen(); }

// ---- Bulk insert ------------------------------------------------------------------------

std::uint16_t nstable::commitBulkInsert(bool autoCommit)
{
  // A refused commit returns 0 and leaves the pending records as they are. The destructor calls
  // doAbortBulkInsert() directly, so a refusal cannot keep it from dropping them.
  return refused() ? 0 : doCommitBulkInsert(autoCommit);
}

void nstable::abortBulkInsert()
{
  if (!refused())
    doAbortBulkInsert();
}

// beginBulkInsert, doCommitBulkInsert and doAbortBulkInsert: nstable_bulk_insert.cpp.

// ---- Base hooks -------------------------------------------------------------------------

bool nstable::isUniqeKey(char) { return false; }

int nstable::onInsertBefore()
{
  // The base version only fills in the record image. The value returned is handed on to
  // onInsertAfter(), while failure is reported through m_stat.
  writeRecordData();
  return 0;
}

void nstable::onInsertAfter(int)
{
  // A stored record is treated like one just read, so the handle's view is refreshed by the same
  // hook as after a read.
  if (m_stat == 0)
    onReadAfter();
}

bool nstable::onUpdateCheck(eUpdateType) { return true; }

int nstable::onUpdateBefore()
{
  writeRecordData();
  return 0;
}

void nstable::onUpdateAfter(int) {}

bool nstable::onDeleteCheck(bool) { return true; }

std::uint16_t nstable::writeKeyData() { return 0; }

std::uint32_t nstable::doGetWriteImageLen() { return m_buflen; }

bool nstable::doResizeDataBuffer(std::uint32_t) { return false; }

bool nstable::placeCursorOnRecord() { return true; }

// ---- Status texts -----------------------------------------------------------------------

short nstable::nuboErr(HWND window, _TCHAR* out) { return doBtrvErr(window, out); }

short nstable::doBtrvErr(HWND window, _TCHAR* out)
{
  return client::nuboErr(window, m_stat, m_nstimpl->uri, out);
}

_TCHAR* nstable::getErrorMessage(int code, _TCHAR* buf, unsigned int size)
{
  return client::getErrorMessage(code, buf, size);
}

short nstable::nuboErr(HWND window, short status, const _TCHAR* caption, _TCHAR* out)
{
  return client::nuboErr(window, status, caption, out);
}

void nstable::throwError(const _TCHAR* caption, short status) { client::throwError(caption, status); }

void nstable::throwError(const _TCHAR* caption, nstable* table)
{
  // The table must not be null, as its status and URI are read here.
  client::throwTableError(caption, table->stat(), table->uri());
}

// ---- URI helpers ------------------------------------------------------------------------

namespace {

// Where a URI's last component starts: after the later of the last path
// separator ('\' or, on this platform, '/') and the last '='. npos when the
// text has neither.
tstring::size_type lastBreak(const tstring& text)
{
  const tstring::size_type separator = text.find_last_of(_T("\\/"));
  const tstring::size_type equals = text.rfind(_T('='));
  // The missing cases are settled first because npos is the largest value of its type: std::max
  // would pick it over a real position.
  if (separator == tstring::npos)
    return equals;
  if (equals == tstring::npos)
    return separator;
  return std::max(separator, equals);
}

}  // namespace

_TCHAR* nstable::getDirURI(const _TCHAR* uri, _TCHAR* out)
{
  tstring text = orEmpty(uri);
  // Only local names are made absolute, so a bare file name also yields a directory. A server URI
  // must keep its text.
  if (!containsText(text.c_str(), _T("btrv://")) && !containsText(text.c_str(), _T("nubo://")))
    text = platform::fullPath(text);
  const tstring::size_type at = lastBreak(text);
  if (at != tstring::npos)
    text.resize(text[at] == _T('=') ? at + 1 : at);
  copyBounded(out, uriCapacity, text.c_str());
  return out;
}

_TCHAR* nstable::getFileName(const _TCHAR* uri, _TCHAR* out)
{
  const tstring text = orEmpty(uri);
  const tstring::size_type at = lastBreak(text);
  // Without a break the whole text is the name; with one at the very end the result is empty.
  copyBounded(out, uriCapacity, at == tstring::npos ? text.c_str() : text.c_str() + at + 1);
  return out;
}

bool nstable::existsFile(const _TCHAR* path)
{
  return path != nullptr && platform::pathExists(tstring(path));
}

bool nstable::test(nstable* table)
{
  char line[64];
  // Writes the addresses of the handle and its state to the debug output. A null table is allowed
  // and prints a null state; the return value is true in either case.
  std::snprintf(line, sizeof line, "test(%p) = %p\n", static_cast<void*>(table),
                table != nullptr ? static_cast<void*>(table->m_nstimpl) : nullptr);
  platform::outputDebugString(line);
  return true;
}

}  // namespace qlm::db::protocol::nubo::client
