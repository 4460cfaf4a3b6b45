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
#include <string>

#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/platform/tchar.h"

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

struct tbimpl;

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
  // Empties the record buffer (and the record cache) for a new record.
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

  // ---- Keys and field names
  // The key specification of the current key, one keySpec per segment
  // (room for the key's segment count × 16 bytes).
  void getKeySpec(keySpec* out, bool withKeyNumber);
  // Index of the field with that name (exact match), -1 when none; 0 for null.
  short fieldNumByName(const _TCHAR* name);
  // "table:<name>\nstat:<status>\n" and the key values concerned, into a
  // buffer of size characters (empty text when it does not fit).
  void keyValueDescription(_TCHAR* buffer, int size);

  // ---- Field values ------------------------------------------------------
  // (declarations of the field accessors and the record packing go here)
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
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;
  void doCreateIndex(bool specifyKeyNum) override;
  short doBtrvErr(HWND window, _TCHAR* out) override;
  std::uint16_t doCommitBulkInsert(bool autoCommit) override;
  void doAbortBulkInsert() override;

  virtual void doInit(tabledef* def, short tableIndex, bool flag);
  // Called by the filtered count after each batch; an override may stop it.
  virtual void onRecordCounting(unsigned int count, bool& stop);
  // A hook for derived classes that stamp records with the time of update.
  virtual void setNoUpdateTimeStamp(bool value);

  tbimpl* impl() const { return m_impl; }

private:
  // The key definition at index keyNum of the definition, null when none.
  const keydef* keyDefAt(int keyNum) const;
  // The value of a field as text, for the key description.
  std::basic_string<_TCHAR> keyFieldText(short fieldNum);

  tbimpl* m_impl;
  tabledef* m_tableDef;
};

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm

#endif
