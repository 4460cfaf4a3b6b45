#include "qlm/db/engine/bench/loopback_echo.h"

#include "qlm/db/engine/protocol/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qlm::db::engine::bench {

namespace wire = protocol;

loopbackEcho::loopbackEcho() {
  std::string error;
  m_listen = wire::listenOn("127.0.0.1", 0, error);
  if (m_listen < 0) throw std::runtime_error(error);
  m_thread = std::thread([this] {
    std::unique_ptr<wire::stream> link = wire::acceptFrom(m_listen);
    if (!link) return;
    std::string reply;
    const char* body;
    std::size_t size;
    while (link->readFrame(body, size) == wire::stream::readResult::ok && size >= 4) {
      const std::uint32_t replyBody = wire::getU32(body);
      reply.assign(4 + replyBody, 'r');
      wire::putU32(&reply[0], replyBody);
      if (!link->writeAll(reply)) return;
    }
  });
  m_link = wire::connectTo("127.0.0.1", wire::boundPort(m_listen), 3000, error);
  if (!m_link) throw std::runtime_error(error);
}

loopbackEcho::~loopbackEcho() {
  if (m_link) m_link->shutdownBoth();
  ::shutdown(m_listen, SHUT_RDWR);
  m_thread.join();
  ::close(m_listen);
}

void loopbackEcho::roundTrip(std::size_t requestBody, std::size_t replyBody) {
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
