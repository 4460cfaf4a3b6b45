/*
 * Sets up a connected pair of sockets within one process: the caller's end sends a framed request,
 * and a background thread answers with a frame of the size the request asks for. The constructor
 * listens, connects and only then starts the thread, which accepts that single connection. The
 * destructor shuts the link down to end the thread before the listener goes.
 */
#include "qlm/db/engine/bench/loopback_echo.h"

#include "qlm/db/engine/protocol/wire.h"

#include <sys/socket.h>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qlm::db::engine::bench {

namespace wire = protocol;

loopbackEcho::loopbackEcho(transport over) {
  std::string error;
  if (over == transport::tcp) {
    m_listen = wire::listenOn("127.0.0.1", 0, error);
    if (m_listen < 0) throw std::runtime_error(error);
    // Port 0 above lets the system pick a free port, so the real one is read back from the socket.
    m_link = wire::connectTo("127.0.0.1", wire::boundPort(m_listen), 3000, error);
  } else {
    char directory[] = "/tmp/osclbench-echo-XXXXXX";
    if (::mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_localDirectory = directory;
    if (!wire::listenLocal(m_localDirectory, "echo.sock", m_local, error)) {
      ::rmdir(directory);
      throw std::runtime_error(error);
    }
    m_listen = m_local.fd;
    m_link = wire::connectLocal(m_local.path, error);
  }
  // Connected (or refused) before the echo thread accepts: it never waits
  // on a connection that will not come.
  if (!m_link) {
    // The destructor does not run for an object whose constructor throws, so the listener is given
    // back here.
    release();
    throw std::runtime_error(error);
  }
  m_thread = std::thread([this] {
    std::unique_ptr<wire::stream> link = wire::acceptFrom(m_listen);
    if (!link) return;
    std::string reply;
    const char* body;
    std::size_t size;
    while (link->readFrame(body, size) == wire::stream::readResult::ok && size >= 4) {
      const std::uint32_t replyBody = wire::getU32(body);
      // Length field plus filler: a request for 100 bytes is answered with 104, the first 4
      // holding the value 100.
      reply.assign(4 + replyBody, 'r');
      wire::putU32(&reply[0], replyBody);
      if (!link->writeAll(reply)) return;
    }
  });
}

loopbackEcho::~loopbackEcho() {
  // Ends the thread's blocking read; joining first would wait forever.
  m_link->shutdownBoth();
  m_thread.join();
  release();
}

void loopbackEcho::release() {
  if (m_local.fd >= 0) {
    wire::closeLocal(m_local);
    ::rmdir(m_localDirectory.c_str());
  } else if (m_listen >= 0) {
    ::close(m_listen);
  }
  m_listen = -1;
}

void loopbackEcho::roundTrip(std::size_t requestBody, std::size_t replyBody) {
  // The reply size needs 4 body bytes, so a request of 0 to 3 bytes is raised to 4.
  requestBody = std::max<std::size_t>(requestBody, 4);
  m_request.assign(4 + requestBody, 'q');
  wire::putU32(&m_request[0], static_cast<std::uint32_t>(requestBody));
  wire::putU32(&m_request[4], static_cast<std::uint32_t>(replyBody));
  const char* body;
  std::size_t size;
  if (!m_link->writeAll(m_request) ||
      m_link->readFrame(body, size) != wire::stream::readResult::ok || size != replyBody)
    throw std::runtime_error("loopback round trip failed");
}

}  // namespace qlm::db::engine::bench
