#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_NSTABLE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_NSTABLE_H

// nstable: the handle of one open table file of one database object. It owns
// the table's 128-byte position block, points to the record (data) buffer
// and the key buffer its subclass provides, keeps the current key number and
// the status of the last operation, and carries out every record operation
// through nubo(), the engine call with retries of locked records.
//
// It is abstract: subclasses (the table object, the schema dictionary, the
// dictionary files) provide the buffers before the first operation and fill
// in the record image through the virtual hooks, whose order is fixed.
//
// Ownership: a handle is reference counted (addref/release); it holds a
// reference to its database object for its whole life and registers with it
// (at most 50 per database object; a 51st gets status -16 and no database).
// destroy() deletes it at once unless it is shared; the database object's
// reset destroys every registered handle. The caller owns every buffer it
// passes in.
//
// Threads: a handle is used by the thread that uses its database object;
// nothing here locks. A locked record makes nubo() sleep between retries.

#include <cstdint>

#include "qlm/db/protocol/nubo/client/engine_call.h"
#include "qlm/platform/message_box.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

class nsdatabase;
class bulkInsert;
struct nstimpl;

class nstable {
public:
  enum eUpdateType { updateCurrent = 0, updateNoCurrencyChange = 1, updateByKey = 2 };
  enum eFindType { findForward = 0, findBackward = 1 };

  // The value to pass to del() for a delete by key.
  static const bool inkey;

  explicit nstable(nsdatabase* database);
  nstable(const nstable&) = delete;
  nstable& operator=(const nstable&) = delete;

  // ---- Lifetime
  int refCount() const;
  void addref();
  void release();
  void destroy();
  void setShared();

  // ---- The engine call
  void nubo(std::uint16_t operation);

  // ---- Files
  void open(const _TCHAR* uri, char mode = 0, const _TCHAR* ownerName = nullptr);
  void close();

  // ---- Reads; bias is the lock bias added to the operation code
  void seek(std::uint16_t bias = 0);
  void seekFirst(std::uint16_t bias = 0);
  void seekLast(std::uint16_t bias = 0);
  void seekNext(std::uint16_t bias = 0);
  void seekPrev(std::uint16_t bias = 0);
  void seekGreater(bool orEqual, std::uint16_t bias = 0);
  void seekLessThan(bool orEqual, std::uint16_t bias = 0);
  void stepFirst(std::uint16_t bias = 0);
  void stepLast(std::uint16_t bias = 0);
  void stepNext(std::uint16_t bias = 0);
  void stepPrev(std::uint16_t bias = 0);

  // ---- Writes
  // 1 when the record was inserted by its own engine call with status 0.
  std::uint16_t insert(bool ncc = false);
  // Operation 2 with the data buffer as it stands, length bytes long,
  // without the insert hooks: no record image is built and no blob sent.
  void insertRaw(std::uint32_t length);
  void update(eUpdateType type = updateCurrent);
  void del(bool inkey = false);

  // ---- Positions
  std::uint32_t bookmark();
  void seekByBookmark(std::uint32_t bookmark, std::uint16_t bias = 0);
  void seekByBookmark();
  int getPercentage();
  int getPercentage(std::uint32_t bookmark);
  void seekByPercentage(int percentage);
  void seekByPercentage();

  // ---- Owner names, indexes, locks and statistics
  void setOwnerName(const _TCHAR* name, char mode = 0);
  void clearOwnerName();
  void createIndex(bool specifyKeyNum = false);
  void dropIndex(bool norenumber = false);
  void unlock(std::uint32_t bookmark = 0);
  void stats(void* buffer, unsigned int size, bool estimate);
  std::uint32_t recordCount(bool estimate = true, bool fromCurrent = false,
                            eFindType direction = findForward);
  std::uint16_t recordLength();
  std::uint32_t getWriteImageLen();

  // ---- Bulk insert: inserts collect in a batch sent with operation 40
  void beginBulkInsert(int maximumSize);
  std::uint16_t commitBulkInsert(bool autoCommit = false);
  void abortBulkInsert();

  // ---- Status texts
  short nuboErr(HWND window, _TCHAR* out);
  static _TCHAR* getErrorMessage(int code, _TCHAR* buf, unsigned int size);
  static short nuboErr(HWND window, short status, const _TCHAR* caption, _TCHAR* out);
  [[noreturn]] static void throwError(const _TCHAR* caption, short status);
  [[noreturn]] static void throwError(const _TCHAR* caption, nstable* table);

  // ---- URI helpers
  // The folder part of a URI (a server URI up to and including the '=' of
  // "?dbfile=") and its file name; out holds 260 characters.
  static _TCHAR* getDirURI(const _TCHAR* uri, _TCHAR* out);
  static _TCHAR* getFileName(const _TCHAR* uri, _TCHAR* out);
  static bool existsFile(const _TCHAR* path);
  static bool test(nstable* table);

  // ---- Accessors
  void* data() const { return m_data; }
  void setData(void* data) { m_data = data; }
  std::uint32_t buflen() const { return m_buflen; }
  void setBuflen(std::uint32_t length) { m_buflen = length; }
  std::uint32_t datalen() const { return m_datalen; }
  short stat() const { return m_stat; }
  void setStat(short status) { m_stat = status; }
  char keyNum() const { return m_keynum; }
  void setKeyNum(char keyNumber) { m_keynum = keyNumber; }
  void setAccessRights(unsigned char rights) { m_rights = rights; }
  bool canRead() const { return (m_rights & rightRead) != 0; }
  bool canWrite() const { return (m_rights & rightUpdate) != 0; }
  bool canInsert() const { return (m_rights & rightInsert) != 0; }
  bool canDelete() const { return (m_rights & rightDelete) != 0; }
  const _TCHAR* uri() const;
  unsigned char* posblk() const;
  nsdatabase* nsdb() const;
  bulkInsert* bulkIns() const;
  bool isOpen() const;
  void setIsOpen(bool open);
  short tableid() const;
  void setTableid(short id);

  static constexpr unsigned char rightRead = 1;
  static constexpr unsigned char rightUpdate = 2;
  static constexpr unsigned char rightInsert = 4;
  static constexpr unsigned char rightDelete = 8;

protected:
  // Slots 0 to 19, in this order.
  virtual ~nstable();
  virtual bool isUniqeKey(char keyNumber);
  virtual void writeRecordData() = 0;
  virtual int onInsertBefore();
  virtual void onInsertAfter(int beforeResult);
  virtual bool onUpdateCheck(eUpdateType type);
  virtual int onUpdateBefore();
  virtual void onUpdateAfter(int beforeResult);
  virtual bool onDeleteCheck(bool inkey);
  virtual void doDel(bool inkey);
  virtual std::uint16_t writeKeyData();
  virtual void onReadAfter() = 0;
  virtual std::uint32_t doGetWriteImageLen();
  virtual void doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName);
  virtual void doClose();
  virtual void doCreateIndex(bool specifyKeyNum);
  virtual std::uint32_t doRecordCount(bool estimate, bool fromCurrent, eFindType direction);
  virtual short doBtrvErr(HWND window, _TCHAR* out);
  virtual std::uint16_t doCommitBulkInsert(bool autoCommit);
  virtual void doAbortBulkInsert();
  // Slot 20: the record buffer must grow to size bytes for a record read by
  // bookmark. The subclass that owns the buffer enlarges it, keeping its
  // first bytes, sets m_data and returns true; the base owns no buffer and
  // cannot.
  virtual bool doResizeDataBuffer(std::uint32_t size);
  // Slot 21: the engine's cursor must stand on the record the program sees
  // before an operation that acts on "the current record" (bookmark, update,
  // delete). A subclass that shows records the cursor is not on (rows of a
  // filtered read) moves it there and returns false, status set, when it
  // cannot. The base shows only records it read itself.
  virtual bool placeCursorOnRecord();

  std::uint16_t doInsert(bool ncc);
  void doUpdate(eUpdateType type);
  // In the after-hook of an insert or update: whether that write put the
  // engine's cursor on the record written (an insert sent on its own
  // without the no-currency-change key number, or an update by key).
  bool writeMovedCursor() const;

  std::uint16_t m_op;
  void* m_data;
  std::uint32_t m_buflen;
  std::uint32_t m_datalen;
  void* m_keybuf;
  std::uint16_t m_keybuflen;
  std::uint16_t m_keylen;
  short m_stat;
  char m_keynum;
  unsigned char m_rights;

private:
  // The table object runs program code in the middle of operations of its
  // own (a count's progress hook) and holds the refusal below meanwhile. A
  // program's subclass, whose hook that code is, must not lift it.
  friend class table;

  // While program code runs in the middle of an operation of the handle,
  // every call of the handle that would reach the engine, write the record
  // buffer for the engine or end the handle answers `status` and does
  // nothing, and so do the calls of its database object that would end the
  // handle or free its definition (see nsdatabase); 0 lifts the refusal.
  void setRefusal(short status);
  // True, with that status set, while calls are refused.
  bool refused();

  // Appends the write image to the batch (bulk mode); the result of an
  // automatic send made on the way, else 0.
  std::uint16_t appendBulkRecord();
  std::uint16_t sendBulkAutomatically();
  bulkInsert*& bulkInsSlot();
  void readRecord(std::uint16_t operation, std::uint16_t bias, std::uint16_t keyLength);
  // Operation 31 or 32, with the key number flag added when `flagged` (a key
  // number of the caller's choice, or no renumbering).
  void sendIndexOperation(std::uint16_t operation, bool flagged);
  struct callAreasGuard;
  bool isLockStatus() const;

  nstimpl* m_nstimpl;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
