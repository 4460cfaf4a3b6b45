#ifndef QLM_CHECK_RECORD_CHECKS_H
#define QLM_CHECK_RECORD_CHECKS_H

// Case bodies of the record-operation suite that are more than one routine
// call: the version entries the engine reports and the bulk insert that
// fills "user" for every later record-operation case.
//
// Ownership: each takes the case's database object; tables it opens it
// releases. Threads: the runner's thread only.

#include "qlm/db/protocol/nubo/client/database.h"

namespace qlm {
namespace check {

// Records "user" holds after checkInsert on an empty table: ids 1 to this,
// id 1 named "velmar", every other one named by its id.
constexpr int userRecordCount = 20002;

// "URI = ...\n" on standard output, as UTF-8 in the wide build.
void printUri(const _TCHAR* uri);

// Connects to "test" without opening it and checks the client, database
// server and server module version entries.
void checkVersion(db::protocol::nubo::client::database* db);

// Appends 20001 records after the highest stored id in one bulk insert in
// one transaction; on an empty table writes "velmar" with id 1 first.
void checkInsert(db::protocol::nubo::client::database* db);

}  // namespace check
}  // namespace qlm

#endif
