#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_NSDATABASE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_NSDATABASE_H

// nsdatabase: one client of the record engine. It binds the engine entry that
// every record operation goes through, owns the 16-byte client id the engine
// tells its clients apart by, the transaction nesting and snapshot count, the
// database URI, the lock-wait settings the table handles retry locked
// operations with, and the list of table handles registered with it.
//
// Binding: constructing the first object loads the outside libraries (a
// Btrieve client library when one is installed, and our engine library); they
// stay loaded until the process ends. An object uses the Btrieve client
// library when one is loaded, else the engine library, and switches to the
// engine library for good (until reset) as soon as it meets a "nubo://" name.
// With no library at all the constructor throws qlm::rtl::exception (200).
//
// Ownership: objects are reference counted (addref/release); the last
// release deletes the object, and a table handle holds a reference for its
// whole life. Each object holds one of 50 process-wide slots, and its client
// id carries the slot number, so no two live objects share an id.
//
// Threads: an object and everything opened through it belong to one thread
// at a time. Constructing and destroying objects is safe from several threads
// at once; the process-wide settings (execution code page, last transaction
// end) may be read and written from any thread.

#include <atomic>
#include <cstdint>

#include "qlm/db/protocol/nubo/client/engine_call.h"
#include "qlm/platform/tchar.h"
#include "qlm/platform/message_box.h"

namespace qlm::db::protocol::nubo {

struct btrVersions;

namespace client {

class nstable;
struct nsdbimpl;

class nsdatabase {
public:
  // Tables one database object can register.
  static constexpr int maxtables = 50;

  nsdatabase();
  nsdatabase(const nsdatabase&) = delete;

  // Slot 0: stores the database URI (see the source for the path rules).
  // True for a server URI or an existing local file.
  virtual bool setUri(const _TCHAR* uri);
  // Slot 1: resets the client and frees its slot.
  virtual ~nsdatabase();
  // Slot 2: drops a reference; the last one deletes the object.
  virtual void release();
  // Slot 3: deletes a file through the engine.
  virtual void dropTable(const _TCHAR* uri);

  // Takes the other's settings, URI and bound library; keeps its own counts,
  // tables, slot and client id.
  nsdatabase& operator=(const nsdatabase& other);
  nsdatabase* clone() const;

  int refCount() const;
  void addref();
  void internalRelease();

  short stat() const { return m_stat; }
  unsigned char* clientID() const;
  btrcallidPtr btrvFunc() const { return m_btrvFunc; }

  const _TCHAR* uri() const;
  bool uriMode() const;

  nstable** tables();
  std::uint16_t openTableCount() const;
  int registerTable(nstable* table);
  int unregisterTable(nstable* table);

  short lockWaitCount() const;
  void setLockWaitCount(short count);
  short lockWaitTime() const;
  void setLockWaitTime(short milliseconds);
  bool localSharing() const;
  void setLocalSharing(bool value);
  bool useLongFilename() const;
  void setUseLongFilename(bool value);

  // Binds the engine library (loading it when needed): URI mode on, lock
  // waits 0/0. False with status 20 when it cannot be loaded.
  bool setUseOstrel();
  bool isUseOstrel() const;
  static bool isOstrelUri(const _TCHAR* text);

  // The URI as the engine receives it, written into buf (size bytes, always
  // terminated): UTF-8 for the engine library, else the ANSI code page; the
  // narrow build copies its text unchanged. Null when it does not fit.
  static char* toServerUri(char* buf, int size, const _TCHAR* uri, bool engine);

  void createTable(void* spec, unsigned int specLength, const _TCHAR* uri, short mode);
  void rename(const _TCHAR* oldUri, const _TCHAR* newUri);
  void swapTablename(const _TCHAR* uri1, const _TCHAR* uri2);
  bool connect(const _TCHAR* uri, bool newConnection = false);
  bool disconnect(const _TCHAR* uri);
  void readDatabaseDirectory(_TCHAR* buf, unsigned char size);

  void beginTrn(short bias = 0);
  void endTrn();
  void abortTrn();
  int enableTrn() const;
  void beginSnapshot();
  void endSnapshot();
  // True within 8000 ms of the last transaction end or abort in the process.
  static bool trnsactionFlushWaitStatus();

  void getBtrVersion(btrVersions* versions, unsigned char* posblk = nullptr);
  // Refused while a table of this object is held (see tableHeld).
  void reset();

  // The status as a text (see nuboErr of the status messages), caption "Engin".
  short nuboErr(HWND window, _TCHAR* out);

  static unsigned int execCodePage();
  static void setExecCodePage(unsigned int codePage);

private:
  // A table handle runs program code in the middle of an operation of its
  // own (a count's hook) from `held` true until the matching false.
  friend class nstable;
  void holdForTable(bool held);

  void bindEntry();
  void takeSlot();
  void freeSlot();
  bool prepareEngineFor(const _TCHAR* text);
  // Operation 78 on uri with the given key number (connect or disconnect).
  bool sendConnect(const _TCHAR* uri, std::int8_t keyNumber);
  short callEngine(std::uint16_t operation, void* positionBlock, void* data,
                   std::uint32_t* dataLength, void* key, std::uint16_t keyLength,
                   std::int8_t keyNumber);
  // Operation 14 naming two files, the first in the data buffer and the
  // second as the key (rename, swap names); an unusable name sets 11.
  void sendFilePair(const _TCHAR* first, const _TCHAR* second, std::int8_t keyNumber);

  nsdbimpl* m_nsimpl;
  static std::atomic<unsigned int> m_execCodepage;

protected:
  // True, with status 41 set, while a table of this object is held: the
  // operation under way uses the table and its definition, so the calls
  // that would end the table or free its definition (reset, and the
  // database object's close, release, destroy and assignment) do nothing.
  bool tableHeld();

  btrcallidPtr m_btrvFunc;
  short m_stat;
};

// A function that returns the 50 slots database objects take their client
// ids from.
typedef nsdatabase** (*enginsGetter)();

// Replaces the slot table getter: objects constructed from now on take their
// slot from the table the new getter returns (a host may so share one table
// between modules). Objects constructed earlier free their slot in the table
// they took it from.
void registEnginsPtr(enginsGetter getter);

}  // namespace client
}  // namespace qlm::db::protocol::nubo

#endif
