#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_DBDEF_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_DBDEF_H

// dbdef: a database's schema dictionary. It holds the definitions of the
// database's tables (a tabledef header with its field and key definitions,
// one block per table), addressed by table id 1 to 511, reads each from its
// store on first use and keeps the store in step with validated edits. Id 512
// is the backup slot that pushBackup/popBackup copy a definition to and from.
//
// The store is the schema table: one file whose records are whole
// definitions, keyed by the 2-byte table id and protected by an owner name
// that doubles as the schema's version text ("7.315.40", the last digit being
// the schema version). The dictionary is itself a table handle on that file.
// A schema opened read-only (mode -2) or not opened at all keeps edits in
// memory only and reports 46 when asked to store them.
//
// Ownership: a database object creates one dbdef, holds it by reference
// count and shares it with its clones. The dbdef owns every definition block
// it hands out (tableDefs, insertField, insertKey return pointers into them);
// such a pointer stays valid until the next edit of the same table, its
// deletion or the dictionary's destruction.
//
// Threads: used by the thread of its database object only; no locks.

#include <cstdint>

#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

struct dbdimple;
class fileDDF;
class fieldDDF;
class indexDDF;

class dbdef : public nstable {
public:
  // Table ids run 1 to maxTableId - 1; maxTableId is the backup slot.
  static const short maxTableId = 512;
  // Kinds of store.
  static const short defTypeSchemaTable = 0;
  static const short defTypeDdf = 1;

  dbdef(nsdatabase* db, short defType);

  void setDefType(short defType);
  short tableCount() const;
  short openMode() const;
  void* relateData() const;
  // Frees the previous block and returns a new, uninitialised one of size
  // bytes (null when size is not positive or memory is short).
  void* allocRelateData(int size);

  // The digit the schema table's owner name ends in.
  int version() const;
  // Stores the character c (for example '5') as the last character of the
  // version text.
  void setVersion(int c);
  const _TCHAR* versionText() const;

  nstable* table() { return this; }

  // ---- The store
  void create(const _TCHAR* uri);
  void drop();
  void reopen(char mode);
  // Asks the server to fill a newly created schema table from its tables.
  void autoMakeSchema();

  // ---- Definitions (null, with a status when the read failed, when absent)
  tabledef* tableDefs(int id);
  tabledef** tableDefPtr(int id);
  void moveById(short id);
  void insertTable(tabledef* def);
  void deleteTable(short id);
  void renumberTable(short id, short newId);
  // Removes a definition from memory only; the store is not touched (for a
  // definition whose storing was rolled back).
  void forgetDefinition(short id);
  fielddef* insertField(short id, short index);
  void deleteField(short id, short index);
  keydef* insertKey(short id, short index);
  void deleteKey(short id, short index);
  void updateTableDef(short id, bool ddfCompat = true);

  void pushBackup(short id);
  void popBackup(short id);
  bool compAsBackup(short id);

  void renumberFieldNum(short id, short fieldNum, short op);
  bool isUsedField(short id, short fieldNum);
  bool resizeAt(short id, bool forKey);
  int totalDefLength(short id);
  // Copies a stored definition of size bytes into a block of the current
  // form; false (nothing usable) when the image is not consistent.
  bool tableDefCopy(tabledef* to, const tabledef* from, unsigned int size);
  static void convert(fielddef_t<64>& to, const fielddef_t<20>& from);

  static fielddef* getFieldDef(tabledef* def);
  static keydef* getKeyDef(tabledef* def);
  static unsigned int getFieldPosition(tabledef* def, short fieldNum);
  static void cacheFieldPos(tabledef* def);
  unsigned int getRecordLen(short id);
  void setRecordLen(short id);
  void setCodePage(tabledef* def);
  // Fills a create-file layout (16-byte head and 16 bytes per key
  // segment) from the definition.
  void getFileSpec(fileSpec* spec, short id);

  // ---- Lookups: -1 when nothing matches
  short tableNumByName(const _TCHAR* name);
  short fieldNumByName(short id, const _TCHAR* name);
  short fieldNumByViewNum(short id, short viewNum);
  short findKeynumByFieldNum(short id, short fieldNum);

  // ---- Field-type rules
  static std::uint32_t fieldValidLength(eFieldQuery query, unsigned char type);
  static bool validLen(unsigned char type, unsigned int len);
  static bool isPassKey(unsigned char type);

  // ---- DDF dictionary files (FILE.DDF, FIELD.DDF, INDEX.DDF)
  void openDdf(const _TCHAR* dir, char mode, const _TCHAR* ownerName);
  void saveDDF(short id, short op, bool ddfCompat);
  void createDDF(const _TCHAR* uri);
  unsigned short getDDFNewTableIndex();
  unsigned short getDDFNewFieldIndex();

protected:
  ~dbdef() override;

  void writeRecordData() override;
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;
  void doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName) override;
  void doClose() override;

private:
  // The definition of table id for a change: clears the status, and sets it
  // (the table index, unless the lookup set another) when there is none.
  tabledef* definitionToEdit(short id);
  bool isStoreWritable() const;
  bool resizeReadBuf();
  void setDataToReadBuf();
  void freeSlot(int id);
  // Steps of openDdf and saveDDF; each leaves its first failure in m_stat.
  void readDdfTables(fileDDF* file, fieldDDF* field, indexDDF* index);
  void readDdfFields(fieldDDF* field, indexDDF* index, short id, std::uint16_t fileId);
  void readDdfSegments(indexDDF* index, short id, short fieldNum, std::uint16_t fieldId);
  void finishDdfTable(short id);
  void writeDdfRows(fileDDF* file, fieldDDF* field, indexDDF* index, const tabledef* def,
                    short op, bool ddfCompat);

  dbdimple* m_impl;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
