#include "qlm/db/engine/server/server.h"

#include "qlm/db/engine/dispatch/execute.h"
#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/engine/server/freed_memory_return.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <random>
#include <string>
#include <system_error>

namespace qlm::db::engine::server {
namespace {

namespace wire = protocol;

std::uint64_t randomNonce() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) & 0xFFFFFFFF00000000ull;
}

// Answers a connection that will not be served, then closes it. The
// client's greeting, when already there, is read first so that the close
// ends the connection with the answer rather than a reset that could
// overtake it.
void refuse(int fd) {
  const std::string answer = wire::serverRefusal();
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  char greeting[wire::clientGreetingSize];
  ::recv(fd, greeting, sizeof greeting, MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

int openReserveDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// A client quiet for this long between calls is idle: its session lets go
// of what it caches (core::session::idle). A client that is busy sends its
// next call well within it.
constexpr int idleAfterMilliseconds = 50;

// Buffers up to this size stay with the connection for the next call; one
// that a large call grew goes back when that call is answered.
constexpr std::size_t keptBufferBytes = std::size_t(1) << 20;

void releaseIfLarge(std::string& s) {
  if (s.capacity() > keptBufferBytes) std::string().swap(s);
}

void releaseLargeBuffers(core::request& call, core::reply& result, std::string& out) {
  releaseIfLarge(call.data);
  releaseIfLarge(call.key);
  std::size_t blobBytes = 0;
  for (const std::string& row : call.blobRows) blobBytes += row.capacity();
  if (blobBytes > keptBufferBytes) std::vector<std::string>().swap(call.blobRows);
  releaseIfLarge(result.data);
  releaseIfLarge(result.key);
  releaseIfLarge(out);
}

}  // namespace

server::server(core::engine& storage, int listenFd, const serverLimits& limits)
    : m_engine(storage),
      m_listenFd(listenFd),
      m_limits(limits),
      m_reserveFd(openReserveDescriptor()),
      m_runNonce(randomNonce()),
      m_refusals(limits.maxConnections) {}

server::~server() {
  stop();
  if (m_reserveFd >= 0) ::close(m_reserveFd);
  wakeAll();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& peer : m_clients)
    if (peer->thread.joinable()) peer->thread.join();
}

void server::wakeAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& peer : m_clients) {
    std::lock_guard<std::mutex> held(peer->linkMutex);
    if (peer->link) peer->link->shutdownBoth();
  }
}

void server::finish(client& peer) {
  withdrawTicket(peer);
  {
    std::lock_guard<std::mutex> held(peer.linkMutex);
    peer.link.reset();
  }
  if (peer.counted.exchange(false)) --m_served;
  peer.finished = true;
}

void server::offerLocalRoute(int localListenFd, const std::string& path) {
  m_localListenFd = localListenFd;
  m_localPath = path;
}

bool server::issueTicket(client& peer, std::string& offer) {
  if (m_localListenFd < 0 || !peer.mayTakeLocalRoute ||
      m_localPath.size() > wire::localRouteAnswerCapacity - wire::localTicketSize -
                               wire::localProofSize)
    return false;
  char secrets[wire::localTicketSize + wire::localProofSize];
  if (!wire::randomBytes(secrets, sizeof secrets)) return false;
  const std::string ticket(secrets, wire::localTicketSize);
  const std::string proof(secrets + wire::localTicketSize, wire::localProofSize);
  std::lock_guard<std::mutex> lock(m_ticketMutex);
  if (!peer.ticket.empty()) m_tickets.erase(peer.ticket);
  peer.ticket.clear();
  if (!m_tickets.emplace(ticket, pendingTicket{proof, &peer}).second) return false;
  peer.ticket = ticket;
  peer.mayHoldTicket = true;
  offer = ticket + proof + m_localPath;
  return true;
}

bool server::redeemTicket(const std::string& ticket, std::string& proof) {
  std::lock_guard<std::mutex> lock(m_ticketMutex);
  const auto found = m_tickets.find(ticket);
  if (found == m_tickets.end()) return false;
  proof = found->second.proof;
  client& issuer = *found->second.issuer;
  issuer.ticket.clear();
  issuer.moved = true;
  m_tickets.erase(found);
  // Its client goes on over the socket: the TCP connection ends now, not
  // when the client gets round to closing it, so that it can never hold a
  // slot beside the socket's.
  if (issuer.counted.exchange(false)) --m_served;
  std::lock_guard<std::mutex> held(issuer.linkMutex);
  if (issuer.link) issuer.link->shutdownBoth();
  return true;
}

void server::withdrawTicket(client& peer) {
  std::lock_guard<std::mutex> lock(m_ticketMutex);
  if (!peer.ticket.empty()) m_tickets.erase(peer.ticket);
  peer.ticket.clear();
}

bool server::beginRequest(client& peer) {
  // Only a ticket moves a connection; once its ticket is withdrawn nothing
  // can, until it takes another.
  if (!peer.mayHoldTicket) return true;
  peer.mayHoldTicket = false;
  std::lock_guard<std::mutex> lock(m_ticketMutex);
  if (!peer.ticket.empty()) m_tickets.erase(peer.ticket);
  peer.ticket.clear();
  return !peer.moved;
}

bool server::run() {
  // The loop must never block in accept: it alone reaps finished
  // connections and notices a stop.
  pollfd listeners[2] = {{m_listenFd, POLLIN, 0}, {m_localListenFd, POLLIN, 0}};
  const nfds_t listening = m_localListenFd >= 0 ? 2 : 1;
  for (nfds_t i = 0; i < listening; ++i)
    ::fcntl(listeners[i].fd, F_SETFL, ::fcntl(listeners[i].fd, F_GETFL, 0) | O_NONBLOCK);
  bool broken = false;
  while (!m_stopping.load() && !broken) {
    reapFinished();
    m_refusals.reportIfDue(std::chrono::steady_clock::now());
    const int ready = ::poll(listeners, listening, turnMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0 || m_stopping.load()) continue;
    for (nfds_t i = 0; i < listening && !broken; ++i)
      if (listeners[i].revents != 0) broken = !acceptWaiting(listeners[i].fd, i == 1);
  }
  // Wake every connection thread and wait for it: each ends its session.
  // A thread still inside a call after the drain time is left there: what
  // it was doing was never acknowledged, and the stop must not wait on it.
  wakeAll();
  const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(drainSeconds);
  while (std::chrono::steady_clock::now() < drainEnd) {
    reapFinished();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_clients.empty()) return true;
    ::poll(nullptr, 0, 10);
  }
  reapFinished();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_clients.empty();
}

bool server::acceptWaiting(int listenFd, bool local) {
  std::unique_ptr<wire::stream> link;
  const bool atLimit = m_served.load() >= m_limits.maxConnections;
  const wire::acceptResult accepted =
      atLimit ? wire::acceptResult::outOfDescriptors : wire::tryAccept(listenFd, link);
  if (accepted == wire::acceptResult::accepted) {
    startServing(std::move(link), local);
  } else if (accepted == wire::acceptResult::outOfDescriptors) {
    // Should even the reserve be gone, the connection stays queued until
    // a descriptor frees: wait a little rather than spin on it.
    if (!refuseWaiting(listenFd))
      ::poll(nullptr, 0, 10);
    else if (atLimit)
      m_refusals.count();
  }
  return accepted != wire::acceptResult::failed;
}

void server::startServing(std::unique_ptr<wire::stream> link, bool local) {
  link->setStallTimeout(m_limits.stallTimeoutMilliseconds);
  auto peer = std::make_unique<client>();
  peer->link = std::move(link);
  peer->local = local;
  peer->mayTakeLocalRoute = !local && wire::peerIsLoopback(peer->link->fd());
  client& ref = *peer;
  const std::uint64_t token = m_runNonce | ++m_sessions;
  ++m_served;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.push_back(std::move(peer));
  }
  try {
    ref.thread = std::thread([this, &ref, token] {
      serve(ref, token);
      finish(ref);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the connection is refused like one too many.
    ref.link->writeAll(wire::serverRefusal());
    finish(ref);
  }
}

bool server::refuseWaiting(int listenFd) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && m_reserveFd >= 0) {
    // At the descriptor limit the connection can only be taken with the
    // one descriptor kept for this; otherwise it would stay queued, its
    // client waiting for ever.
    ::close(m_reserveFd);
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) refuse(fd);
    m_reserveFd = openReserveDescriptor();
    return fd >= 0;
  }
  if (fd >= 0) refuse(fd);
  return fd >= 0;
}

void server::stop() {
  if (!m_stopping.exchange(true)) ::shutdown(m_listenFd, SHUT_RDWR);
}

void server::reapFinished() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    if ((*it)->finished.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = m_clients.erase(it);
    } else {
      ++it;
    }
  }
}

bool server::greet(client& peer, std::uint64_t sessionToken) {
  wire::stream& link = *peer.link;
  char greeting[wire::clientGreetingSize];
  if (!link.readExact(greeting, sizeof greeting)) return false;
  if (!peer.local) {
    if (!wire::acceptClientGreeting(greeting)) {
      link.writeAll(wire::serverGreeting(0));
      return false;
    }
    return link.writeAll(wire::serverGreeting(sessionToken));
  }
  // The socket serves only clients that bring a ticket from TCP; the proof
  // tells them it is this server they reached.
  char ticket[wire::localTicketSize];
  std::string proof;
  if (!wire::announcesTicket(greeting) || !link.readExact(ticket, sizeof ticket) ||
      !redeemTicket(std::string(ticket, sizeof ticket), proof)) {
    link.writeAll(wire::serverGreeting(0));
    return false;
  }
  return link.writeAll(wire::serverGreeting(sessionToken) + proof);
}

void server::serve(client& peer, std::uint64_t sessionToken) {
  if (!greet(peer, sessionToken)) return;
  wire::stream& link = *peer.link;

  freedMemoryReturn freedMemory(keptBufferBytes);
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
    if (!link.inputWithin(idleAfterMilliseconds)) {
      session->idle();
      link.releaseSpareRoom();
      freedMemory.returnIfLarge();
    }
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
    if (!beginRequest(peer)) return;  // its client went on over the socket

    wire::requestHeader header;
    const wire::requestCheck check = wire::parseRequest(body, size, header);
    if (check == wire::requestCheck::ok && header.operation == wire::localRouteOperation) {
      reply.cursorId = header.cursorId;
      reply.status = wire::statusInvalidOperation;  // no route from here
      if (header.dataCapacity < wire::localRouteAnswerCapacity) {
        reply.status = wire::statusDataBufferTooShort;
      } else if (issueTicket(peer, result.data)) {
        reply.status = 0;
        reply.dataReturned = true;
        reply.dataSize = static_cast<std::uint32_t>(result.data.size());
      }
    } else if (check == wire::requestCheck::ok) {
      const char* data = body + wire::requestHeaderSize;
      dispatch::execute(*session, header, data, data + header.dataSize,
                        body + wire::requestBlobListOffset(header), call, result, reply);
    } else {
      reply.status = wire::statusFor(check);
      reply.cursorId = header.cursorId;
    }
    out.clear();
    wire::appendReply(out, reply, result.data.data(), result.key.data());
    freedMemory.count(size + out.size());
    if (!link.writeAll(out)) return;
    releaseLargeBuffers(call, result, out);
  }
}

}  // namespace qlm::db::engine::server
