#ifndef QLM_CHECK_FIXTURE_H
#define QLM_CHECK_FIXTURE_H

// The per-case fixture of the check program: every case gets a database
// object of its own, so nothing passes from case to case in memory; what one
// case leaves for the next lies on the server.
//
// Ownership: the fixture owns `db` and destroys it when the case ends, which
// also closes every table still open on it. `db` is null when no engine
// library could be loaded; cases must not call the library through it then.
//
// Threads: a case and its fixture live on the runner's thread.

#include "qlm/db/protocol/nubo/client/database.h"

namespace qlm::check {

struct fixture {
  fixture();
  ~fixture();
  fixture(const fixture&) = delete;
  fixture& operator=(const fixture&) = delete;

  db::protocol::nubo::client::database* db;
};

// False, with a failed check, when the case has no database object.
bool haveDatabase(const db::protocol::nubo::client::database* db);

}  // namespace qlm::check

#endif
