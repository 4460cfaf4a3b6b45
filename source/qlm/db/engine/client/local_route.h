#ifndef QLM_DB_ENGINE_CLIENT_LOCAL_ROUTE_H
#define QLM_DB_ENGINE_CLIENT_LOCAL_ROUTE_H

// The client's side of the local route (wire.h): a fresh TCP connection to
// a server on this host moves to the server's Unix-domain socket, which
// saves a good part of every round trip. Only a server that proves itself
// on the socket with the secret it sent over TCP is talked to there;
// anything else leaves the client on TCP, silently.
//
// A plain function of its arguments: safe from any thread.

#include "qlm/db/engine/protocol/socket.h"

#include <cstdint>
#include <memory>

namespace qlm::db::engine::client {

enum class localRouteOutcome {
  taken,     // `local` holds the socket's stream, `sessionToken` its session
  stayed,    // no route, and the TCP connection goes on as it was
  tcpSpent,  // no route, and the TCP connection may have been ended by the
             // server (no answer on the socket in time) or broke: the
             // caller connects again over TCP
};

// Tries the local route over `tcp`, a connection that has just greeted.
// Every wait is bounded by `timeoutMilliseconds`.
localRouteOutcome takeLocalRoute(protocol::stream& tcp, int timeoutMilliseconds,
                                 std::unique_ptr<protocol::stream>& local,
                                 std::uint64_t& sessionToken);

}  // namespace qlm::db::engine::client

#endif
