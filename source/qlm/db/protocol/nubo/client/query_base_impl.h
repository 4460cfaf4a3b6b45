#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_BASE_IMPL_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_BASE_IMPL_H

// The state of a queryBase, shared by its storing members and its printer.
// Internal to the client library.

#include "qlm/db/protocol/nubo/client/query_base.h"

namespace qlm::db::protocol::nubo::client {

struct queryBase::impl {
  int rejectCount = 1;
  int limit = 0;
  nstable::eFindType direction = nstable::findForward;
  bool all = false;
  bool optimize = false;
  // Rebuilt by every toString; mutable because printing is const.
  mutable text printed;
  texts selects;
  // Groups of four: field name, operator, value, connector to the next.
  texts wheres;
  texts seekKeyValues;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
