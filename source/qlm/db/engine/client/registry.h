#ifndef QLM_DB_ENGINE_CLIENT_REGISTRY_H
#define QLM_DB_ENGINE_CLIENT_REGISTRY_H

// The process-wide table of the engine client's connections: one per
// (client id, server) and one per (client id, local database directory),
// opened on first use, plus each client id's current
// connection (the one its last open, connect or file call used), to which
// calls without a position block go.
//
// Client ids repeat across processes and a position block may come from
// anywhere, so a connection is found from a block only when it belongs to
// the calling client id.
//
// One instance for the process, never destroyed (calls may still arrive
// while the process exits). All members are safe from several threads;
// the registry's lock is never held while talking to a server.

#include "qlm/db/engine/client/connection.h"
#include "qlm/db/engine/client/uri.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qlm::db::engine::client {

using clientKey = std::array<unsigned char, 16>;

class registry {
public:
  static registry& instance();

  // The client's connection to the server, opened when there is none (or
  // the old one broke). Null when the server does not answer, or refuses
  // the connection (then `refused` is set).
  std::shared_ptr<connection> connectionTo(const clientKey& client, const serverAddress& server,
                                           bool& refused);

  // The client's session on the local database in `directory`, opened when
  // there is none (see openLocalConnection for `create`). Null with the
  // status when the store cannot be had.
  std::shared_ptr<connection> localConnectionTo(const clientKey& client,
                                                const std::string& directory, bool create,
                                                std::int16_t& status);

  // The live connection of this client whose session has this token; it
  // becomes the client's current connection.
  std::shared_ptr<connection> bySession(const clientKey& client, std::uint64_t sessionToken);

  // The client's current connection, when it has a live one.
  std::shared_ptr<connection> current(const clientKey& client);
  void makeCurrent(const clientKey& client, const std::shared_ptr<connection>& link);

  // Every live connection of the client.
  std::vector<std::shared_ptr<connection>> connectionsOf(const clientKey& client);

  // Closes and forgets every connection of the client; their sessions end.
  void closeAll(const clientKey& client);

  // Forgets a broken connection.
  void forget(const std::shared_ptr<connection>& link);

private:
  registry() = default;

  // The client's connection under `where`, made by `make` (not under the
  // lock: it may take a while) when there is no live one.
  template <class maker>
  std::shared_ptr<connection> linkFor(const clientKey& client, const std::string& where,
                                      maker make);

  struct clientState {
    // key: serverAddress::key(), or "/" and the directory of a local database
    std::map<std::string, std::shared_ptr<connection>> byServer;
    std::weak_ptr<connection> current;
  };

  std::mutex m_mutex;
  std::map<clientKey, clientState> m_clients;
};

}  // namespace qlm::db::engine::client

#endif
