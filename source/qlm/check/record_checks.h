#ifndef QLM_CHECK_RECORD_CHECKS_H
#define QLM_CHECK_RECORD_CHECKS_H

// Case bodies of the record-operation suite that are more than one routine
// call: the version entries the engine reports, the bulk insert that fills
// "user", and the cases that read, change, lock and finally empty those
// records, each relying on what the cases before it left on the server.
//
// Ownership: each takes the case's database object; tables it opens it
// releases. Threads: the runner's thread only.

#include "qlm/db/protocol/nubo/client/database.h"

namespace qlm::check {

// Records "user" holds after checkInsert on an empty table: ids 1 to this,
// id 1 named "velmar", every other one named by its id.
constexpr int userRecordCount = 20002;

// Whether the cases reach a "nubo" server (not so with "--local="); the
// version and connection checks expect that server.
bool isNuboScheme();

// "URI = ...\n" on standard output, as UTF-8 in the wide build.
void printUri(const _TCHAR* uri);

// Connects to "test" without opening it and checks the client, database
// server and server module version entries.
void checkVersion(db::protocol::nubo::client::database* db);

// Appends 20001 records after the highest stored id in one bulk insert in
// one transaction; on an empty table writes "velmar" with id 1 first.
void checkInsert(db::protocol::nubo::client::database* db);

// Filtered reads of the records 10 to 19999: forward, backward and from a
// keyed read; then reads by lists of key values (some with no record), with
// whole records and with "id" selected alone. They only read.
void checkFind(db::protocol::nubo::client::database* db);
void checkFindNext(db::protocol::nubo::client::database* db);

// Keyed navigation over the 20002 records: positions as percentages, reads
// by key value in every direction (the long walks inside a snapshot), the
// first and the last record. They only read.
void checkGetPercentage(db::protocol::nubo::client::database* db);
void checkMovePercentage(db::protocol::nubo::client::database* db);
void checkGetEqual(db::protocol::nubo::client::database* db);
void checkGetNext(db::protocol::nubo::client::database* db);
void checkGetPrevious(db::protocol::nubo::client::database* db);
void checkGetGreater(db::protocol::nubo::client::database* db);
void checkGetLessThan(db::protocol::nubo::client::database* db);
void checkGetFirst(db::protocol::nubo::client::database* db);
void checkGetLast(db::protocol::nubo::client::database* db);

// Bookmarks; key changes by the three update types and a transaction of
// name updates; an insert inside a transaction (id 40000).
void checkMovePosition(db::protocol::nubo::client::database* db);
void checkUpdate(db::protocol::nubo::client::database* db);
void checkInsert2(db::protocol::nubo::client::database* db);

// Two clients on the first record: a snapshot against a committed update,
// updates from stale images (80), transaction locks by bias (84).
void checkSnapShot(db::protocol::nubo::client::database* db);
void checkConflict(db::protocol::nubo::client::database* db);
void checkTransactionLock(db::protocol::nubo::client::database* db);

// Record counts and deletes; leaves "user" empty.
void checkDelete(db::protocol::nubo::client::database* db);

// An owner name set and cleared, key 0 dropped, and connections to the
// server, to a host nothing answers on and to "test" before and after it is
// dropped (it is created again for that and left dropped).
void checkSetOwner(db::protocol::nubo::client::database* db);
void checkDropIndex(db::protocol::nubo::client::database* db);
void checkConnect(db::protocol::nubo::client::database* db);

}  // namespace qlm::check

#endif
