#ifndef QLM_DB_ENGINE_CORE_SERVER_VERSION_H
#define QLM_DB_ENGINE_CORE_SERVER_VERSION_H

// The engine's own version: what operation 26 reports as the server module
// and what `osclsrv --version` prints. Constants only.

#include <cstdint>

namespace qlm::db::engine::core {

constexpr std::int16_t serverMajorVersion = 1;
constexpr std::int16_t serverMinorVersion = 2;

}  // namespace qlm::db::engine::core

#endif
