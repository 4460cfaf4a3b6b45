#ifndef QLM_DB_ENGINE_CORE_STATUS_CODES_H
#define QLM_DB_ENGINE_CORE_STATUS_CODES_H

// The statuses the engine answers with, under the name the core's sources
// use: the numbers themselves belong to the contract with the callers.

#include "qlm/db/protocol/nubo/engine_status.h"

namespace qlm::db::engine::core {

namespace status = ::qlm::db::protocol::nubo::engineStatus;

}  // namespace qlm::db::engine::core

#endif
