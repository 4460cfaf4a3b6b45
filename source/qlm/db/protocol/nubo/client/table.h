#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_TABLE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_TABLE_H

// table: the handle programs read and write records through. It is an
// nstable (the engine call, the position block, the record operations) that
// adds the table's definition and everything that makes a record a set of
// fields: the record buffer the field accessors work on, the 1023-byte key
// buffer and the key images built from the record, the field-name index, the
// text pool of the getters, the blob buffers, the bookmark array of the
// filtered count and the hooks that pass every insert, update, delete and
// read through the record image.
//
// Ownership: a database object creates a table (createTableObject), opens it
// and calls init() with a definition the schema dictionary owns and keeps
// alive; the program then holds one reference and gives it back with
// nstable::release(), which destroys the table at zero. The table owns its
// record buffer, key buffer, smart-update copy, bookmark array, text pool and
// blob buffers. A buffer lent with attachBuffer stays the caller's.
//
// Threads: a table belongs to the thread that uses its database object;
// nothing here locks. Texts returned by the getters live in the table's pool
// until its next read.

#include <cstdint>
#include <type_traits>
#include <string>

#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

struct tbimpl;
class filter;
class recordCache;
class queryBase;
struct findNavi;

class table : public nstable {
public:
  // Bytes of the key buffer of every keyed operation.
  static const unsigned int keyBufferSize = 1023;
  // Key numbers a table can map to key definitions.
  static const unsigned int keyNumMapSize = 128;

  // Programs do not construct tables: database::createTableObject does.
  explicit table(nsdatabase* db);

  // ---- Initialisation
  // Takes the definition (owned by the schema dictionary), sizes the record
  // buffer and maps the key numbers. See doInit.
  void init(tabledef* def, short tableIndex, bool flag);

  // ---- Record buffer
  // Empties the record buffer for a new record. A filtered read under way
  // keeps the rows it has not served and goes on with them.
  void clearBuffer();
  // The table's own record buffer. The table owns the block (allocated with
  // malloc) and frees it on the next init and on destruction; setDataBak
  // replaces the pointer only.
  void* dataBak() const;
  void setDataBak(void* p);
  // Lends a caller's record image of at least buflen() bytes; returns the
  // previous data pointer. dettachBuffer returns to the own buffer.
  void* attachBuffer(void* buf, bool unpack = false, unsigned int len = 0);
  void dettachBuffer();

  const tabledef* tableDef() const { return m_tableDef; }
  // A hook for derived classes that stamp records with the time of update
  // (a converted table keeps its records' stamps).
  virtual void setNoUpdateTimeStamp(bool value);
  bool valiableFormatType() const;
  bool blobFieldUsed() const;
  unsigned char charset() const;

  void* optionalData() const;
  void setOptionalData(void* data);

  // ---- Options
  bool trimPadChar() const;
  void setTrimPadChar(bool value);
  bool usePadChar() const;
  void setUsePadChar(bool value);
  bool logicalToString() const;
  void setLogicalToString(bool value);
  bool myDateTimeValueByBtrv() const;

  // Keeps a copy of the current image: an update of an unchanged record is
  // then skipped with status 0.
  void smartUpdate();
  unsigned int getRecordHash();

  // ---- Bookmark array of the filtered count (6-byte entries, ids from 1)
  void setBookMarks(int startId, void* entries, unsigned short count);
  int bookMarksCount() const;
  void moveBookmarksId(long id);

  // ---- Filters and filtered reads
  // Compiles a query text into the table's filter: reject count is the
  // number of records the engine may reject before it ends a read, cache
  // count the most rows one reply carries (0: as many as fit). A null or
  // empty text removes the filter. A text that does not compile leaves the
  // table without a filter and status -24; a bad escape in it throws
  // boost::escaped_list_error and leaves the filter as it was.
  void setFilter(const _TCHAR* str, unsigned short rejectCount, unsigned short cacheCount);
  // Compiles a query object (null removes the filter): status 0, or -24
  // and no filter when it does not fit the table, -8 without memory.
  void setQuery(const queryBase* query);
  // The query text of the filter; null without a filter.
  const _TCHAR* filterStr();
  // Starts a filtered read at the key value in the record buffer on the
  // current key (the engine library only for a list of key values). The
  // first matching row becomes the current record; the end is status 9; a
  // listed key without a record is a row with that key's status.
  void find(eFindType type = findForward);
  // Positions on the first (last) record of the current key and reads on
  // from there, that record included.
  void findFirst();
  void findLast();
  // The next (previous) matching row. With notIncCurrent false a read
  // that is not under way examines the current record too. Without a
  // filter: seekNext (seekPrev) when the flag is set, else nothing.
  void findNext(bool notIncCurrent = true);
  void findPrev(bool notIncCurrent = true);
  // The bookmark of the current row of a filtered read (0 for a key that
  // was not found).
  std::uint32_t bookmarkFindCurrent() const;

  // ---- Keys and field names
  // The key spec of the current key, one keySpec per segment
  // (room for the key's segment count × 16 bytes).
  void getKeySpec(keySpec* out, bool withKeyNumber);
  // Index of the field with that name (exact match), -1 when none; 0 for null.
  short fieldNumByName(const _TCHAR* name);
  // "table:<name>\nstat:<status>\n" and the key values concerned, into a
  // buffer of size characters (empty text when it does not fit).
  void keyValueDescription(_TCHAR* buffer, int size);

  // ---- Field values ------------------------------------------------------
  // Every accessor takes a field number (0-based) or a field name in the
  // build's text. A number outside the definition, or a name no field has,
  // sets status -14: setters then store nothing, getters return 0 or null.
  // Otherwise stat() stays as it was, except that a number a field cannot
  // hold sets -36 and a byte block into a field that takes none sets -42.
  // Narrow text (A) is in the execution code page; wide text (W) is wchar_t.
  // Returned texts live in the table's text pool until the next read (some
  // narrow string fields answer a pointer into the record image instead).
  bool checkIndex(short index);
  void* fieldPtr(short index);

  void setFVA(short index, const char* data);
  void setFVW(short index, const wchar_t* data);
  const char* getFVAstr(short index);
  const wchar_t* getFVWstr(short index);
  // The build's text: the W forms in the wide build, the A forms otherwise.
  void setFV(short index, const _TCHAR* data);
  const _TCHAR* getFVstr(short index);

  void setFV(short index, int value);
  void setFV(short index, std::int64_t value);
  void setFV(short index, long long value) { setFV(index, static_cast<std::int64_t>(value)); }
  void setFV(short index, double value);
  void setFV(short index, float value) { setFV(index, static_cast<double>(value)); }
  void setFV(short index, short value) { setFV(index, static_cast<int>(value)); }
  void setFV(short index, unsigned char value) { setFV(index, static_cast<int>(value)); }
  void setFV(short index, bool value) { setFV(index, value ? 1 : 0); }
  // Length-prefixed fields copy the bytes; myText and myBlob keep the
  // address, so data must stay unchanged until the record is written.
  void setFV(short index, const void* data, unsigned int size);

  int getFVlng(short index);
  int getFVint(short index) { return getFVlng(index); }
  short getFVsht(short index) { return static_cast<short>(getFVlng(index)); }
  unsigned char getFVbyt(short index) { return static_cast<unsigned char>(getFVlng(index)); }
  std::int64_t getFV64(short index);
  double getFVdbl(short index);
  float getFVflt(short index) { return static_cast<float>(getFVdbl(index)); }
  // The value's bytes and their count for length-prefixed and blob fields;
  // null, size unchanged, for any other.
  void* getFVbin(short index, unsigned int& size);

  double getFVDecimal(short index);
  double getFVnumeric(short index);
  void setFVDecimal(short index, double value);
  void setFVNumeric(short index, double value);

  // The same by field name. Templates only so that a literal 0 picks the
  // field-number forms rather than a null name.
  template <class C>
  using textOf = typename std::enable_if<std::is_same<C, _TCHAR>::value>::type;
  template <class C, class = textOf<C>>
  void setFVA(const C* name, const char* data) { setFVA(fieldNumByName(name), data); }
  template <class C, class = textOf<C>>
  void setFVW(const C* name, const wchar_t* data) { setFVW(fieldNumByName(name), data); }
  template <class C, class = textOf<C>>
  const char* getFVAstr(const C* name) { return getFVAstr(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  const wchar_t* getFVWstr(const C* name) { return getFVWstr(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, const _TCHAR* data) { setFV(fieldNumByName(name), data); }
  template <class C, class = textOf<C>>
  const _TCHAR* getFVstr(const C* name) { return getFVstr(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, int value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, std::int64_t value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, long long value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, double value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, float value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, short value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, unsigned char value) { setFV(fieldNumByName(name), value); }
  template <class C, class = textOf<C>>
  void setFV(const C* name, const void* data, unsigned int size) {
    setFV(fieldNumByName(name), data, size);
  }
  template <class C, class = textOf<C>>
  int getFVlng(const C* name) { return getFVlng(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  int getFVint(const C* name) { return getFVlng(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  short getFVsht(const C* name) { return getFVsht(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  unsigned char getFVbyt(const C* name) { return getFVbyt(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  std::int64_t getFV64(const C* name) { return getFV64(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  double getFVdbl(const C* name) { return getFVdbl(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  float getFVflt(const C* name) { return getFVflt(fieldNumByName(name)); }
  template <class C, class = textOf<C>>
  void* getFVbin(const C* name, unsigned int& size) { return getFVbin(fieldNumByName(name), size); }

  // ---- Variable-format records and blobs
  // Squeezes the unpacked image at ptr (size bytes) in place and returns the
  // packed length; the table counts as packed until unPack.
  std::uint32_t pack(char* ptr, std::uint32_t size);
  // Expands a packed image in place within the buffer length; returns the
  // unpacked length, or 0 with status 22 (it would pass the buffer end) or
  // -37 (a length that does not match its field).
  std::uint32_t unPack(char* ptr, std::uint32_t size);
  // Sends one blob record of the row being written (operation 92), or with
  // null the end of the list. Returns the send's status and keeps the first
  // failure of the write for blobSendStatus(); stat() is left as it was.
  short addSendBlob(const blob* b);
  // Ends the current row of the blob list.
  void addBlobEndRow();
  // Ends the blob list and lets go of the kept blob buffers.
  void resetSendBlob();
  // The blob values of the record just read (operation 93); null when the
  // engine has none. stat() is left as it was.
  blobHeader* getBlobHeader();
  // Points the blob fields of the image at ptr at the header's current row
  // and moves the header on; -14 when a record names no blob field.
  short setBlobFieldPointer(char* ptr, blobHeader* hd);
  // The whole write-length step of an insert or update: the row's blob
  // records, then the packed length of a variable-format record, the end of
  // the last value of a record with variable-length records, or else the
  // buffer length.
  std::uint32_t writeImageLength();
  // The first failed blob send of the current write (0 when none).
  short blobSendStatus() const;
  // Text and record-packing steps shared by the accessors.
  struct fieldAccess;
  // ---- End of field values ----------------------------------------------

protected:
  virtual ~table();

  bool isUniqeKey(char keyNumber) override;
  void writeRecordData() override;
  int onInsertBefore() override;
  void onInsertAfter(int beforeResult) override;
  bool onUpdateCheck(eUpdateType type) override;
  int onUpdateBefore() override;
  void onUpdateAfter(int beforeResult) override;
  bool onDeleteCheck(bool inkey) override;
  void doDel(bool inkey) override;
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;
  std::uint32_t doGetWriteImageLen() override;
  void doCreateIndex(bool specifyKeyNum) override;
  short doBtrvErr(HWND window, _TCHAR* out) override;
  std::uint16_t doCommitBulkInsert(bool autoCommit) override;
  std::uint32_t doRecordCount(bool estimate, bool fromCurrent, eFindType direction) override;
  bool placeCursorOnRecord() override;
  void doAbortBulkInsert() override;
  bool doResizeDataBuffer(std::uint32_t size) override;

  virtual void doInit(tabledef* def, short tableIndex, bool flag);
  // Called by the filtered count after each batch; an override may stop it.
  // While it runs, the table shows the program's record buffer and read as
  // they were before the count; calls that would move the engine's cursor,
  // change the filter, read or write records, count, re-initialise, close
  // or release the table's last reference answer 41 and do nothing.
  virtual void onRecordCounting(unsigned int count, bool& stop);
  tbimpl* impl() const { return m_impl; }

  // ---- Steps of the filtered reads
  // One extended get with the filter's request; the first row of the reply
  // becomes the current record.
  void btrvGetExtend(std::uint16_t op);
  // Extended gets until one brings rows or ends the read.
  void getRecords(std::uint16_t op);
  // The next cached row, or a further request when the cache is used up.
  void doFind(std::uint16_t op, bool notIncCurrent);
  bool checkFindDirection(std::uint16_t op);
  // Writes the key values of a listed key that was not found into the
  // current record.
  bool setSeekValueField(int row);

private:
  friend class filter;
  friend class recordCache;
  // The high-level API's iterator of filtered reads.
  friend struct findNavi;

  // True while the current record is the row a read of a list of key values
  // serves for a listed key without a record: stat() holds that key's
  // status (4), the key fields its values, every other field is zero.
  bool isMissingKeyRow() const;
  // After a filtered read made a cached row the current record.
  void showCachedRow();
  // Puts the engine's cursor back where the last reply left it (the record
  // of its last row), or, when that record is gone, before the first record
  // beyond its key value with the next request examining that record too;
  // false, status set, when neither can be done (9: no record beyond).
  bool returnToReplyEnd(std::uint16_t op);
  // Whether the key value of the reply's last row can say where the reply
  // ended once that record is gone: the current key is unique and the read
  // selected every byte of its fields.
  bool keyValueFindsReplyEnd();

  // Everything a filtered count changes in the table and its filter, put
  // back when the count ends, however it ends (table_record_count.cpp).
  struct countScope;
  // The filtered count of matching records from the start (or the current
  // record) in that direction, bookmarks collected.
  std::uint32_t countMatches(countScope& scope, eFindType direction, bool fromCurrent,
                             short statusBefore);
  // The filtered count of a list of key values: the listed keys that exist.
  std::uint32_t countListedKeys(countScope& scope);
  // getBlobHeader with the status of operation 93 in `status`.
  blobHeader* fetchBlobHeader(short& status);

  // Moves the engine's cursor onto the record with that bookmark without
  // touching the record buffer; false (status kept) when it fails.
  bool moveCursorTo(std::uint32_t bookmark);
  // Sends read operation op with a scratch buffer as its data buffer (the
  // bookmark in its first bytes, for a read by bookmark) and the key buffer
  // as it stands, keyLength bytes of it (0: the whole buffer): the engine's
  // cursor moves, stat() is the read's, and the record buffer, the data
  // pointer and lengths and the blob values of the rows shown stay as they
  // were.
  void readBesideRecord(std::uint16_t op, std::uint32_t bookmark = 0,
                        std::uint16_t keyLength = 0);

  // The key definition at index keyNum of the definition, null when none.
  const keydef* keyDefAt(int keyNum) const;
  // After a write: the unpacked image back, the blob list ended, and a blob
  // value that never reached the engine reported.
  void afterWrite(bool endBlobList);
  // After an insert or update that put the engine's cursor on the record
  // written.
  void afterCursorMovingWrite();

  tbimpl* m_impl;
  tabledef* m_tableDef;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
