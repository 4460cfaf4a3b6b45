#ifndef QLM_DB_ENGINE_SERVER_OPTIONS_H
#define QLM_DB_ENGINE_SERVER_OPTIONS_H

// The command line of the engine server:
//   osclsrv --datadir DIR [--listen ADDR[:PORT]] [--port PORT] [--sync]
//           [--cache-mb MB] [--max-connections N] [--stall-timeout SECONDS]
//   osclsrv --version | --help
// Plain functions: safe from any thread.

#include "qlm/db/engine/protocol/wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlm::db::engine::server {

struct serverOptions {
  std::string dataDirectory;
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = protocol::defaultPort;
  bool syncEveryCommit = false;
  std::size_t cacheMegabytes = 0;  // 0: the engine's default
  std::size_t maxConnections = 512;
  int stallTimeoutSeconds = 30;
  bool helpWanted = false;
  bool versionWanted = false;
};

// Reads the arguments after the program name. False with a one-line
// reason in `error` for an unknown flag, a missing or bad value.
bool parseOptions(const std::vector<std::string>& arguments, serverOptions& out,
                  std::string& error);

// The text --help prints.
std::string usageText();

// The line --version prints: the server's version and its wire protocol's.
std::string versionText();

}  // namespace qlm::db::engine::server

#endif
