#ifndef QLM_DB_ENGINE_CLIENT_LOCAL_CONNECTION_H
#define QLM_DB_ENGINE_CLIENT_LOCAL_CONNECTION_H

// A session of the engine core on a local database, served in this process:
// to the rest of the engine client it is one more connection, whose calls
// run the core directly instead of travelling to a server. Each client id
// has one per database directory, so two client ids lock against each other
// as two connections to a server do.
//
// Every live local connection is closed when the process exits, before the
// stores they use: open transactions are aborted and every store is closed
// cleanly. A call after that fails as on a broken connection. A child forked
// from the process cannot use the parent's stores (its calls fail as on a
// broken connection, its opens give 85) and never closes them.

#include "qlm/db/engine/client/connection.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qlm::db::engine::client {

// A session on the store of `directory` (see localStore::open for
// `create`). Null with the status (12, 85, 2) when the store cannot be had.
std::shared_ptr<connection> openLocalConnection(const std::string& directory, bool create,
                                                std::int16_t& status);

}  // namespace qlm::db::engine::client

#endif
