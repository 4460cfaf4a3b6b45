#ifndef QLM_DB_ENGINE_BENCH_LOOPBACK_ECHO_H
#define QLM_DB_ENGINE_BENCH_LOOPBACK_ECHO_H

// The floor an engine call is measured against: a bare request and reply
// over loopback, framed like ours, with bodies of the sizes the call sends
// and gets back, answered by a thread that touches nothing else. The
// request's first 4 body bytes name the size of the reply body.
//
// Over TCP (127.0.0.1), or over a Unix-domain socket: the transport a
// client on the server's host now uses (the local route), so that a ratio
// to it shows what the engine adds above its own transport.

#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/socket.h"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace qlm::db::engine::bench {

class loopbackEcho {
public:
  enum class transport { tcp, local };
  // Throws std::runtime_error when the loopback cannot be set up.
  explicit loopbackEcho(transport over = transport::tcp);
  ~loopbackEcho();
  loopbackEcho(const loopbackEcho&) = delete;
  loopbackEcho& operator=(const loopbackEcho&) = delete;

  // One round trip with bodies of these sizes (the request at least 4).
  void roundTrip(std::size_t requestBody, std::size_t replyBody);

private:
  void release();

  int m_listen = -1;
  protocol::localListener m_local;
  std::string m_localDirectory;
  std::thread m_thread;
  std::unique_ptr<protocol::stream> m_link;
  std::string m_request;
};

}  // namespace qlm::db::engine::bench

#endif
