#ifndef QLM_CHECK_CLIENT_NAMES_H
#define QLM_CHECK_CLIENT_NAMES_H

// The client library's names as every case of the check program uses them,
// declared once for the whole program.

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/query_base.h"
#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm::check {

namespace nubo = db::protocol::nubo;
using nubo::client::database;
using nubo::client::dbdef;
using nubo::client::nstable;
using nubo::client::queryBase;
using nubo::client::table;

}  // namespace qlm::check

#endif
