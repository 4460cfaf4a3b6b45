#include "qlm/db/engine/client/connection.h"

#include "qlm/db/engine/client/local_route.h"
#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

namespace qlm::db::engine::client {
namespace {

// Request frames up to this size keep their buffer for the next call.
constexpr std::size_t largeFrameBytes = std::size_t(1) << 20;

void setReceiveTimeout(int fd, int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A connection to a server, over TCP or its Unix-domain socket.
class serverConnection : public connection {
public:
  serverConnection(std::unique_ptr<protocol::stream> link, std::uint64_t sessionToken)
      : connection(sessionToken), m_stream(std::move(link)) {}

  bool call(const protocol::requestHeader& request, const void* data, const void* key,
            void* dataOut, void* keyOut, protocol::replyHeader& reply, std::string* dataSink,
            const std::string* blobList) override;
  void close() override;

private:
  std::mutex m_mutex;
  std::unique_ptr<protocol::stream> m_stream;
  std::string m_frame;  // reused for every request
};

}  // namespace

namespace {

// Connects over TCP and greets; null with the reason when that fails.
std::unique_ptr<protocol::stream> openTcp(const serverAddress& address, std::uint64_t& token,
                                          std::string& error, bool& refused) {
  refused = false;
  std::unique_ptr<protocol::stream> link =
      protocol::connectTo(address.host, address.port, connectTimeoutMilliseconds, error);
  if (!link) return nullptr;
  // Something that accepts but never greets (not our server) must not hang
  // the caller: the greeting has the connect time-out too, and so has the
  // offer of the local route.
  setReceiveTimeout(link->fd(), connectTimeoutMilliseconds);
  char greeting[protocol::serverGreetingSize];
  // A refusal may come before our greeting has gone; it is still read.
  link->writeAll(protocol::clientGreeting());
  if (!link->readExact(greeting, sizeof greeting) ||
      !protocol::acceptServerGreeting(greeting, token)) {
    refused = protocol::isServerRefusal(greeting);
    error = (refused ? "engine server refuses connections at " : "no engine server at ") +
            address.host + ":" + std::to_string(address.port);
    return nullptr;
  }
  return link;
}

}  // namespace

std::shared_ptr<connection> connection::open(const serverAddress& address, std::string& error,
                                             bool& refused) {
  std::uint64_t token = 0;
  std::unique_ptr<protocol::stream> link = openTcp(address, token, error, refused);
  if (!link) return nullptr;
  // A server on this host is reached through its Unix-domain socket when it
  // has one and proves itself there; TCP stays otherwise. Only when the URI
  // names the loopback and the TCP peer is there too: a name that resolved
  // elsewhere gets no say over which local socket this process opens.
  if (protocol::isLoopbackHost(address.host) && protocol::peerIsLoopback(link->fd())) {
    std::unique_ptr<protocol::stream> local;
    std::uint64_t localToken = 0;
    switch (takeLocalRoute(*link, connectTimeoutMilliseconds, local, localToken)) {
      case localRouteOutcome::taken:
        link = std::move(local);
        token = localToken;
        break;
      case localRouteOutcome::stayed:
        break;
      case localRouteOutcome::tcpSpent:
        link.reset();
        link = openTcp(address, token, error, refused);
        if (!link) return nullptr;
        break;
    }
  }
  setReceiveTimeout(link->fd(), 0);
  return std::make_shared<serverConnection>(std::move(link), token);
}

connection::connection(std::uint64_t sessionToken) : m_sessionToken(sessionToken) {}

connection::~connection() = default;

bool serverConnection::call(const protocol::requestHeader& request, const void* data,
                            const void* key, void* dataOut, void* keyOut,
                            protocol::replyHeader& reply, std::string* dataSink,
                            const std::string* blobList) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_alive.load()) return false;
  m_frame.clear();
  protocol::appendRequest(m_frame, request, data, key, blobList ? blobList->data() : nullptr);
  const char* body = nullptr;
  std::size_t size = 0;
  if (!m_stream->writeAll(m_frame) ||
      m_stream->readFrame(body, size) != protocol::stream::readResult::ok ||
      !protocol::parseReply(body, size, request, reply)) {
    m_alive = false;
    m_stream->shutdownBoth();
    return false;
  }
  const char* bytes = body + protocol::replyHeaderSize;
  if (dataSink != nullptr)
    dataSink->assign(bytes, reply.dataSize);
  else if (reply.dataReturned && reply.dataSize)
    std::memcpy(dataOut, bytes, reply.dataSize);
  if (reply.keyReturned && reply.keySize)
    std::memcpy(keyOut, bytes + reply.dataSize, reply.keySize);
  // A large request or reply does not keep its room for the connection's life.
  if (m_frame.capacity() > largeFrameBytes) std::string().swap(m_frame);
  m_stream->releaseSpareRoom();
  return true;
}

void connection::dropCursorArea(std::uint32_t cursorId) {
  std::lock_guard<std::mutex> lock(m_areasMutex);
  m_areas.erase(cursorId);
}

void connection::dropCursorAreas() {
  std::lock_guard<std::mutex> lock(m_areasMutex);
  m_areas.clear();
}

void serverConnection::close() {
  m_alive = false;
  m_stream->shutdownBoth();
}

}  // namespace qlm::db::engine::client
