#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_DATABASE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_DATABASE_H

// database: what programs hold to work with one database. It is one client
// of the engine (nsdatabase) together with the database's schema dictionary
// (dbdef) and the root directory (or URI prefix) under which the table files
// are named. It opens and creates databases by URI (creating a missing
// "ostrel_schema" on an engine server), finds definitions by name or id and
// opens table objects on them, creating a missing table file on request,
// drops tables and databases and starts continuous operation.
//
// Ownership: create() makes an object with a reference count of 1; destroy()
// ends it at once, closing every table opened through it. A table returned by
// openTable holds a reference to its database for its whole life. Clones
// share the schema dictionary: an object destroyed while a clone still reads
// that dictionary lives on, closed and without tables, as the dictionary's
// engine client until the last clone lets go of it. While a table opened
// through it counts and the count's hook runs, close, destroy, drop, reset,
// release and assignment answer 41 and do nothing: the count uses the table
// and its definition, which the dictionary owns.
//
// Threads: an object, its clones and everything opened through them belong to
// one thread at a time; nothing here locks.

#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo {

struct btrVersions;

namespace client {

class dbdef;
class table;
struct dbimple;

class database : public nsdatabase {
public:
  typedef bool (*deleteRecordFn)(database* db, table* tb, bool inkey);
  typedef void (*copyDataFn)(database* db, int total, int done, bool& cancel);

  // Characters of a table URI buffer, terminator included.
  static const int uriBufferSize = 260;

  // A new object, or null when no engine library can be loaded (status 200)
  // or every slot of the process-wide table is taken (status -1).
  static database* create();
  // The status of this thread's last create(): 0 when it made an object.
  static short createStatus();
  // Ends the object at once, whatever its reference count (see above).
  static void destroy(database* db);

  void release() override;
  database* clone();
  database& operator=(const database& other);

  // ---- Accessors
  dbdef* dbDef() const;
  const _TCHAR* rootDir() const;
  void setRootDir(const _TCHAR* dir);
  void setDir(const _TCHAR* dir);
  void* optionalData() const;
  void setOptionalData(void* data);
  bool tableReadOnly() const;
  void setTableReadOnly(bool value);
  void setLockReadOnly(bool value);
  bool isOpened() const;
  deleteRecordFn onDeleteRecord() const;
  void setOnDeleteRecord(deleteRecordFn fn);
  copyDataFn onCopyData() const;
  void setOnCopyData(copyDataFn fn);

  // ---- Opening and closing. type: 0 schema table, 1 DDF files; mode: 0
  // normal, -2 read-only, -4 exclusive. The reason of a failure is in stat().
  bool open(const _TCHAR* uri, short type = 0, short mode = 0, const _TCHAR* dir = nullptr,
            const _TCHAR* ownerName = nullptr);
  void close();

  // ---- Creating and dropping
  void create(const _TCHAR* uri, short type = 0);
  void drop();
  // Drops the file of the named table.
  void dropTable(const _TCHAR* tableName) override;

  // ---- Tables
  table* openTable(const _TCHAR* name, short mode = 0, bool autoCreate = true,
                   const _TCHAR* ownerName = nullptr, const _TCHAR* uri = nullptr);
  table* openTable(short tableId, short mode = 0, bool autoCreate = true,
                   const _TCHAR* ownerName = nullptr, const _TCHAR* uri = nullptr);
  // The file URI of a table into buffer (uriBufferSize characters); null on
  // failure with the reason in stat().
  _TCHAR* getTableUri(_TCHAR* buffer, short tableId);
  bool createTable(short tableId, const _TCHAR* uri);
  bool existsTableFile(short tableId, const _TCHAR* ownerName = nullptr);

  // ---- Other operations
  void getBtrVersion(btrVersions* versions);
  short continuous(char keyNum = 0, bool option = false);

  // ---- Copying and converting. Progress goes to onCopyDataInternal; a
  // callback that sets its cancel flag stops the work.
  // Copies every record of src into dest, by field name or as whole images
  // placed imageOffset bytes into the record; keyNum -1 reads in physical
  // order. skipMode -1 steps over unreadable records. 0 when src was read to
  // its end, -1 when cancelled, -8 when an image does not fit, else the
  // failing status.
  short copyTableData(table* dest, table* src, bool imageCopy, int imageOffset = 0,
                      short keyNum = -1, int skipMode = 0);
  // Rewrites the table's file with its definition, reading the file with
  // the definition in the dictionary's backup slot; ownerName is the
  // existing file's. The result is in stat(); a convert that would leave a
  // record behind fails and keeps the old file.
  void convertTable(short tableId, bool imageCopy, const _TCHAR* ownerName = nullptr);
  // Copies every definition of source into this database's dictionary, in
  // one transaction: 0, -1 when cancelled, else the failing status.
  short assignSchemaData(dbdef* source);

  // ---- Hooks for derived classes
  virtual bool onOpenAfter();
  virtual bool onTableOpened(table* tb, short tableId, short mode, bool created);
  virtual char* getContinuousList(int option);
  virtual void onCopyDataInternal(table* tb, int total, int done, bool& cancel);
  virtual void doConvertTable(short tableId, bool imageCopy, const _TCHAR* ownerName);
  virtual int defaultAutoIncSpace() const;

protected:
  database();
  ~database() override;

  virtual table* createTableObject();
  virtual void doClose();
  virtual void doOpen(const _TCHAR* uri, short type, short mode, const _TCHAR* ownerName);

private:
  // How a table file's owner name guards it.
  enum class ownerProtection { none, readWithout, full };
  // The protection of the file of the definition in the backup slot; m_stat
  // keeps a failure other than the file's owner name.
  ownerProtection probeOwnerProtection();
  // Takes a reference to def (may be null) as this object's dictionary.
  void setDbDef(dbdef* def);
  // Lets go of the dictionary reference, if any.
  void releaseDbDef();
  // What destroy does while clones still share the dictionary.
  void retire();
  bool isDroppableFileName(const _TCHAR* name) const;

  dbimple* m_impl;
};

}  // namespace client
}  // namespace qlm::db::protocol::nubo

#endif
