#include "qlm/db/engine/server/server.h"

#include "qlm/db/engine/protocol/wire.h"

#include <sys/socket.h>

#include <exception>
#include <random>
#include <string>

namespace qlm {
namespace db {
namespace engine {
namespace server {
namespace {

namespace wire = protocol;

std::uint64_t randomNonce() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) & 0xFFFFFFFF00000000ull;
}

// Carries out one checked request and fills the reply within the limits
// the request gave.
void execute(core::session& session, const wire::requestHeader& header, const char* body,
             core::request& call, core::reply& result, wire::replyHeader& reply) {
  call.operation = header.operation;
  call.keyNumber = header.keyNumber;
  call.cursorId = header.cursorId;
  call.dataCapacity = header.dataCapacity;
  call.keyCapacity = header.keyCapacity;
  call.data.assign(body + wire::requestHeaderSize, header.dataSize);
  call.key.assign(body + wire::requestHeaderSize + header.dataSize, header.keySize);
  call.blobRowsSent = header.blobList;
  try {
    if (header.blobList &&
        !wire::splitBlobList(body + wire::requestBlobListOffset(header), header.blobListSize,
                             call.blobRows)) {
      result = core::reply{};
      result.status = wire::statusDataBufferTooShort;
      result.cursorId = header.cursorId;
    } else {
      result = session.execute(call);
    }
  } catch (const std::exception&) {
    result = core::reply{};
    result.status = wire::statusIoError;
    result.cursorId = header.cursorId;
  }
  const wire::operationTraits traits = wire::traitsOf(header.operation);
  reply.status = result.status;
  reply.cursorId = result.cursorId;
  reply.dataReturned = result.dataReturned && traits.dataOut;
  reply.keyReturned = result.keyReturned && traits.keyOut;
  // The core keeps within the caller's room; should it not, the caller gets
  // a status rather than a buffer overrun.
  if (reply.dataReturned && result.data.size() > header.dataCapacity) {
    reply.status = wire::statusDataBufferTooShort;
    reply.dataReturned = false;
  }
  if (reply.keyReturned && result.key.size() > header.keyCapacity) {
    reply.status = wire::statusKeyBufferTooShort;
    reply.keyReturned = false;
  }
  reply.dataSize = reply.dataReturned ? static_cast<std::uint32_t>(result.data.size()) : 0;
  reply.keySize = reply.keyReturned ? static_cast<std::uint16_t>(result.key.size()) : 0;
}

}  // namespace

server::server(core::engine& storage, int listenFd)
    : m_engine(storage), m_listenFd(listenFd), m_runNonce(randomNonce()) {}

server::~server() {
  stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& peer : m_clients) {
    peer->link->shutdownBoth();
    if (peer->thread.joinable()) peer->thread.join();
  }
}

void server::run() {
  while (!m_stopping.load()) {
    std::unique_ptr<wire::stream> link = wire::acceptFrom(m_listenFd);
    if (!link) break;
    if (m_stopping.load()) break;
    reapFinished();
    auto peer = std::make_unique<client>();
    peer->link = std::move(link);
    client& ref = *peer;
    const std::uint64_t token = m_runNonce | ++m_sessions;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_clients.push_back(std::move(peer));
    }
    ref.thread = std::thread([this, &ref, token] {
      serve(ref, token);
      // The peer learns at once that its session has ended; the socket
      // itself goes when the thread is reaped.
      ref.link->shutdownBoth();
      ref.finished = true;
    });
  }
  // Wake every connection thread and wait for it: each ends its session.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& peer : m_clients) peer->link->shutdownBoth();
  for (auto& peer : m_clients)
    if (peer->thread.joinable()) peer->thread.join();
  m_clients.clear();
}

void server::stop() {
  if (!m_stopping.exchange(true)) ::shutdown(m_listenFd, SHUT_RDWR);
}

void server::reapFinished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    if ((*it)->finished.load()) {
      (*it)->thread.join();
      it = m_clients.erase(it);
    } else {
      ++it;
    }
  }
}

void server::serve(client& peer, std::uint64_t sessionToken) {
  wire::stream& link = *peer.link;
  char greeting[wire::clientGreetingSize];
  if (!link.readExact(greeting, sizeof greeting)) return;
  if (!wire::acceptClientGreeting(greeting)) {
    link.writeAll(wire::serverGreeting(0));
    return;
  }
  if (!link.writeAll(wire::serverGreeting(sessionToken))) return;

  std::unique_ptr<core::session> session;
  try {
    session = m_engine.openSession();
  } catch (const std::exception&) {
    return;
  }
  core::request call;
  core::reply result;
  std::string out;
  for (;;) {
    const char* body = nullptr;
    std::size_t size = 0;
    const wire::stream::readResult read = link.readFrame(body, size);
    wire::replyHeader reply;
    if (read == wire::stream::readResult::tooLong) {
      // The frame's end is unknown: answer, then give up the connection.
      reply.status = wire::statusInvalidOperation;
      out.clear();
      wire::appendReply(out, reply, nullptr, nullptr);
      link.writeAll(out);
      return;
    }
    if (read != wire::stream::readResult::ok) return;

    wire::requestHeader header;
    const wire::requestCheck check = wire::parseRequest(body, size, header);
    if (check == wire::requestCheck::ok) {
      execute(*session, header, body, call, result, reply);
    } else {
      reply.status = wire::statusFor(check);
      reply.cursorId = header.cursorId;
    }
    out.clear();
    wire::appendReply(out, reply, result.data.data(), result.key.data());
    if (!link.writeAll(out)) return;
  }
}

}  // namespace server
}  // namespace engine
}  // namespace db
}  // namespace qlm
