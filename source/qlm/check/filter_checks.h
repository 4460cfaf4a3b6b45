#ifndef QLM_CHECK_FILTER_CHECKS_H
#define QLM_CHECK_FILTER_CHECKS_H

// The request-building classes of the filter and the query object, checked
// in the program's own memory: nothing is sent, and only the classes that
// take field definitions need the table "user" of "test" open.
//
// Threads: the runner's thread only.

#include "qlm/db/protocol/nubo/client/database.h"

namespace qlm::check {

// resultField, resultDef, and logic with header. The two with a database
// open the table "user" of "test" and leave it open with the database.
void checkResultField(db::protocol::nubo::client::database* db);
void checkResultDef();
void checkLogic(db::protocol::nubo::client::database* db);

// 23 query texts and member-built queries printed back by queryBase.
void checkQueryBase();

}  // namespace qlm::check

#endif
