#include "qlm/db/engine/protocol/socket.h"

#include "qlm/db/engine/protocol/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

namespace qlm::db::engine::protocol {
namespace {

bool isUnixDomain(int fd) {
  int domain = 0;
  socklen_t length = sizeof domain;
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// Every TCP connection: requests go out at once (no Nagle delay), and a
// peer that vanished without closing (a lost host or network) is noticed
// within about two minutes, so that its session, transaction and locks end.
// A Unix-domain connection needs neither: it has no delay to switch off,
// and its peer cannot vanish without the kernel knowing.
void tuneTcpConnection(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idleSeconds = 60;
  int intervalSeconds = 10;
  int probes = 6;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

std::string errnoText(int code) { return std::strerror(code); }

// Connects one resolved address before the deadline; the socket is left
// blocking on success.
int connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline,
               int& failure) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        failure = ETIMEDOUT;
        ::close(fd);
        return -1;
      }
      rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      break;
    }
    if (rc <= 0) {
      failure = rc == 0 ? ETIMEDOUT : errno;
      ::close(fd);
      return -1;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    rc = soError == 0 ? 0 : -1;
    errno = soError;
  }
  if (rc != 0) {
    failure = errno;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace

// The room a stream keeps between frames.
constexpr std::size_t keptCapacity = 64 * 1024;

// With a stall time-out, the bytes of one read (a frame, a greeting) must
// all arrive within that time plus what they take at this pace: a peer that
// sends a byte now and then, each just inside the time-out, would otherwise
// hold its connection slot for ever.
constexpr std::uint64_t slowestBytesPerSecond = 64 * 1024;

stream::stream(int fd) : m_fd(fd), m_unixDomain(isUnixDomain(fd)) {
  if (!m_unixDomain) tuneTcpConnection(fd);
}

stream::~stream() {
  if (m_fd >= 0) ::close(m_fd);
}

bool stream::writeAll(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool stream::awaitBytes(std::chrono::steady_clock::time_point deadline) {
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    const int wait = static_cast<int>(std::min<long long>(m_stallTimeoutMilliseconds, left));
    const int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

bool stream::spinForInput() {
  // Long enough for a same-host round trip; the yields let any thread
  // that has work run in the meantime.
  constexpr auto spinFor = std::chrono::microseconds(50);
  if (!m_unixDomain || m_end == m_buffer.size()) return false;
  const auto until = std::chrono::steady_clock::now() + spinFor;
  for (;;) {
    const ssize_t n =
        ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, MSG_DONTWAIT);
    if (n > 0) {
      m_end += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::sched_yield();
  }
}

bool stream::fill(std::size_t count, bool& sawEnd, bool timedFromStart) {
  sawEnd = false;
  if (m_end - m_begin >= count) return true;
  // One large frame must not pin its memory for the connection's life; the
  // last frame's body is dead once the next read begins.
  if (count <= keptCapacity) releaseSpareRoom();
  if (m_begin + count > m_buffer.size()) {
    // Move the unread bytes to the front before growing.
    if (m_end > m_begin)
      std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  // The deadline runs from the first byte waited for with the time-out on.
  std::chrono::steady_clock::time_point deadline{};
  bool deadlineSet = false;
  while (m_end - m_begin < count) {
    if (m_end == m_buffer.size()) {
      // Room doubles with the bytes that came, up to what is needed: a
      // length field alone, however large, costs nothing.
      const std::size_t needed = m_begin + count;
      m_buffer.resize(std::max(keptCapacity, std::min(2 * m_buffer.size(), needed)));
    }
    const bool timed = timedFromStart || m_end > m_begin;
    if (m_stallTimeoutMilliseconds == 0 && !timed && spinForInput() && m_end > m_begin) continue;
    if (m_unixDomain && m_stallTimeoutMilliseconds == 0) {
      pollfd p{m_fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    if (m_stallTimeoutMilliseconds > 0 && timed) {
      if (!deadlineSet) {
        const std::uint64_t pace = std::uint64_t(count) * 1000 / slowestBytesPerSecond;
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(m_stallTimeoutMilliseconds + pace);
        deadlineSet = true;
      }
      if (!awaitBytes(deadline)) return false;
    }
    const ssize_t n = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
    if (n == 0) {
      sawEnd = true;
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    m_end += static_cast<std::size_t>(n);
  }
  return true;
}

bool stream::readExact(char* out, std::size_t size) {
  bool sawEnd = false;
  if (!fill(size, sawEnd, true)) return false;
  std::memcpy(out, m_buffer.data() + m_begin, size);
  m_begin += size;
  return true;
}

stream::readResult stream::readFrame(const char*& body, std::size_t& size) {
  bool sawEnd = false;
  if (!fill(lengthFieldSize, sawEnd, false))
    return sawEnd && m_end == m_begin ? readResult::closed : readResult::failed;
  const std::uint32_t length = getU32(m_buffer.data() + m_begin);
  if (length > maxFrameBody) return readResult::tooLong;
  if (!fill(lengthFieldSize + length, sawEnd, true)) return readResult::failed;
  body = m_buffer.data() + m_begin + lengthFieldSize;
  size = length;
  m_begin += lengthFieldSize + length;
  if (m_begin == m_end) m_begin = m_end = 0;
  return readResult::ok;
}

void stream::releaseSpareRoom() {
  if (m_begin == m_end && m_buffer.size() > 16 * keptCapacity) {
    m_begin = m_end = 0;
    std::vector<char>(keptCapacity).swap(m_buffer);
  }
}

bool stream::inputWithin(int milliseconds) {
  if (m_end > m_begin) return true;
  m_begin = m_end = 0;
  if (m_buffer.size() < keptCapacity) m_buffer.resize(keptCapacity);
  if (spinForInput()) return true;
  pollfd p{m_fd, POLLIN, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, milliseconds);
    if (rc < 0 && errno == EINTR) continue;
    return rc != 0;
  }
}

void stream::shutdownBoth() { ::shutdown(m_fd, SHUT_RDWR); }

std::unique_ptr<stream> connectTo(const std::string& host, std::uint16_t port,
                                  int timeoutMilliseconds, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
    return nullptr;
  }
  // One time-out for the host, however many addresses its name has.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  int failure = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next)
    fd = connectOne(ai, deadline, failure);
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + host + ":" + service + ": " + errnoText(failure);
    return nullptr;
  }
  return std::unique_ptr<stream>(new stream(fd));
}

int listenOn(const std::string& address, std::uint16_t port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(),
                               &hints, &found);
  if (rc != 0) {
    error = "cannot resolve listen address " + address + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  int failure = 0;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The largest listen queue the system allows (the kernel lowers the
    // request to its own bound, net.core.somaxconn on Linux): a burst of
    // connections beyond the queue has its handshakes dropped, and a peer
    // retries a dropped one only after a second or more.
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 &&
        ::listen(fd, std::numeric_limits<int>::max()) == 0)
      break;
    failure = errno;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0)
    error = "cannot listen on " + address + ":" + service + ": " + errnoText(failure);
  return fd;
}

std::uint16_t boundPort(int listenFd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

std::unique_ptr<stream> acceptFrom(int listenFd) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      return std::unique_ptr<stream>(new stream(fd));
    }
    // A connection that died in the queue is no reason to stop listening.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      ::usleep(10000);
      continue;
    }
    return nullptr;
  }
}

acceptResult tryAccept(int listenFd, std::unique_ptr<stream>& out) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      out.reset(new stream(fd));
      return acceptResult::accepted;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
      return acceptResult::nothing;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      return acceptResult::outOfDescriptors;
    return acceptResult::failed;
  }
}

}  // namespace qlm::db::engine::protocol
