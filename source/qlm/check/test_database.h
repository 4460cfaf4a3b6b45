#ifndef QLM_CHECK_TEST_DATABASE_H
#define QLM_CHECK_TEST_DATABASE_H

// The database "test" (schema file "test.bdf") with its one table "user"
// (id, name, select, in; unique key 0 on id), on which most cases work.
// Each routine checks its own steps with the test framework and goes on
// after a failed check.
//
// Ownership: every routine takes the case's database object and leaves its
// statuses in it; openUserTable hands the caller one reference to the table,
// which the caller releases (or the fixture's destruction of `db` closes).
//
// Threads: the runner's thread only.

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm::check {

// Schema kind and open modes the cases pass to database::create and open.
constexpr short schemaTableType = 0;  // a schema table, not DDF files
constexpr short openNormal = 0;
constexpr short openReadOnly = -2;

// The URI of "test" with its schema file, built afresh on every call.
const _TCHAR* testDatabaseUri();

// Creates "test" with the definition of "user"; a "test" left from an
// earlier run is dropped first. Leaves `db` open on it.
void createTestDatabase(db::protocol::nubo::client::database* db);

// Opens "test" read-only and drops it. Leaves `db` closed.
void dropTestDatabase(db::protocol::nubo::client::database* db);

// Opens "test" (at once when `db` is open already) and its table "user",
// creating the table's file on first use. Null when the table cannot be
// opened.
db::protocol::nubo::client::table* openUserTable(db::protocol::nubo::client::database* db);

// Clones `db` and destroys the clone; `db` stays usable.
void checkClone(db::protocol::nubo::client::database* db);

// Field numbers of "user".
constexpr short userIdField = 0;
constexpr short userNameField = 1;

// The table "user" opened by openUserTable for one case and released when
// the case's scope ends, also when a check throws. Null when it did not open.
class userTable {
public:
  explicit userTable(db::protocol::nubo::client::database* db) : m_tb(openUserTable(db)) {}
  ~userTable() { release(); }
  userTable(const userTable&) = delete;
  userTable& operator=(const userTable&) = delete;

  db::protocol::nubo::client::table* get() const { return m_tb; }
  db::protocol::nubo::client::table* operator->() const { return m_tb; }
  explicit operator bool() const { return m_tb != nullptr; }
  void release() {
    if (m_tb) m_tb->release();
    m_tb = nullptr;
  }

private:
  db::protocol::nubo::client::table* m_tb;
};

// Whether `tb` is open and holds records. Cases that read what earlier cases
// wrote call it first: on an empty table they would only pile up thousands
// of failed reads, so it logs one failed check naming the case instead.
bool userTableHasRecords(const userTable& tb, const char* caseName);

// The id of the record in the record buffer.
inline int userId(db::protocol::nubo::client::table* tb) { return tb->getFVint(userIdField); }

// Reads the record with key value id on key 0 (the record buffer cleared
// first).
void seekUserId(db::protocol::nubo::client::table* tb, int id);

// Whether field `field` of the current record reads back as `expected`,
// whole and in the same letter case.
bool fieldTextIs(db::protocol::nubo::client::table* tb, short field, const _TCHAR* expected);

}  // namespace qlm::check

#endif
