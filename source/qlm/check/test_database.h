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

namespace qlm {
namespace check {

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

}  // namespace check
}  // namespace qlm

#endif
