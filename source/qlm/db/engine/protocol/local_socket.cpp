#include "qlm/db/engine/protocol/local_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>

#include <cerrno>
#include <cstring>
#include <limits>

namespace qlm::db::engine::protocol {
namespace {

std::string errnoText(int code) { return std::strerror(code); }

// A socket address for `path`; false when it does not fit.
bool addressFor(const std::string& path, sockaddr_un& out) {
  out = sockaddr_un{};
  out.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof out.sun_path) return false;
  std::memcpy(out.sun_path, path.data(), path.size());
  return true;
}

// The name of `name` inside the directory open as `directoryFd`, short
// enough for a socket address whatever the directory's own path is, and
// resolved through that descriptor: what it names cannot be swapped for
// somewhere else between a check and its use.
std::string throughDescriptor(int directoryFd, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(directoryFd) + "/" + name;
}

// Opens `directory` (made when missing) and checks that it is ours alone:
// -1 with the reason otherwise.
int openOwnDirectory(const std::string& directory, std::string& error) {
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make " + directory + ": " + errnoText(errno);
    return -1;
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot use " + directory + ": " +
            (errno == ELOOP || errno == ENOTDIR ? std::string("not a directory")
                                                : errnoText(errno));
    return -1;
  }
  struct stat about {};
  if (::fstat(fd, &about) != 0 || about.st_uid != ::geteuid()) {
    error = "cannot use " + directory + ": owned by another user";
    ::close(fd);
    return -1;
  }
  // Nobody else may put a name in it; others may still connect.
  if ((about.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0) {
    error = "cannot use " + directory + ": " + errnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Removes what a server that died left under `name`: only a socket of ours.
bool removeStale(int directoryFd, const std::string& directory, const std::string& name,
                 std::string& error) {
  struct stat about {};
  if (::fstatat(directoryFd, name.c_str(), &about, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot use " + directory + "/" + name + ": " + errnoText(errno);
    return false;
  }
  if (!S_ISSOCK(about.st_mode) || about.st_uid != ::geteuid()) {
    error = "cannot use " + directory + "/" + name + ": not a socket of this user";
    return false;
  }
  if (::unlinkat(directoryFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    error = "cannot remove stale " + directory + "/" + name + ": " + errnoText(errno);
    return false;
  }
  return true;
}

bool isLoopbackAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

}  // namespace

bool listenLocal(const std::string& directory, const std::string& name, localListener& out,
                 std::string& error) {
  out = localListener{};
  const int directoryFd = openOwnDirectory(directory, error);
  if (directoryFd < 0) return false;
  const auto fail = [&](const std::string& reason, int fd) {
    error = reason;
    if (fd >= 0) ::close(fd);
    ::close(directoryFd);
    return false;
  };
  if (!removeStale(directoryFd, directory, name, error)) return fail(error, -1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot make a local socket: " + errnoText(errno), -1);
  const std::string path = directory + "/" + name;
  sockaddr_un address{};
  // Through the checked directory's descriptor where /proc allows it; the
  // plain path only when /proc is not there (the directory is ours and no
  // one else writes in it, so it stays what was checked).
  bool bound = addressFor(throughDescriptor(directoryFd, name), address) &&
               ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!bound && errno == ENOENT && addressFor(path, address))
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!bound) return fail("cannot listen on " + path + ": " + errnoText(errno), fd);
  struct stat made {};
  if (::fstatat(directoryFd, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISSOCK(made.st_mode) || ::fchmodat(directoryFd, name.c_str(), 0666, 0) != 0 ||
      ::listen(fd, std::numeric_limits<int>::max()) != 0) {
    const std::string reason = "cannot listen on " + path + ": " + errnoText(errno);
    ::unlinkat(directoryFd, name.c_str(), 0);
    return fail(reason, fd);
  }
  out.fd = fd;
  out.path = path;
  out.directoryFd = directoryFd;
  out.name = name;
  out.device = made.st_dev;
  out.inode = made.st_ino;
  return true;
}

void closeLocal(localListener& listener) {
  if (listener.fd >= 0) ::close(listener.fd);
  if (listener.directoryFd >= 0) {
    struct stat about {};
    if (::fstatat(listener.directoryFd, listener.name.c_str(), &about, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        about.st_dev == listener.device && about.st_ino == listener.inode)
      ::unlinkat(listener.directoryFd, listener.name.c_str(), 0);
    ::close(listener.directoryFd);
  }
  listener = localListener{};
}

std::unique_ptr<stream> connectLocal(const std::string& path, std::string& error) {
  sockaddr_un address{};
  int directoryFd = -1;
  if (!addressFor(path, address)) {
    // Too long for a socket address: reach it through its directory.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
      error = "unusable local socket path";
      return nullptr;
    }
    directoryFd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0 ||
        !addressFor(throughDescriptor(directoryFd, path.substr(slash + 1)), address)) {
      error = "cannot reach " + path + ": " + errnoText(errno);
      if (directoryFd >= 0) ::close(directoryFd);
      return nullptr;
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int failure = fd < 0 ? errno : 0;
  // Non-blocking: a full queue (EAGAIN) is an answer, not a wait.
  if (fd >= 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    failure = errno;
  if (directoryFd >= 0) ::close(directoryFd);
  if (failure != 0) {
    if (fd >= 0) ::close(fd);
    error = "cannot connect to " + path + ": " + errnoText(failure);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return std::unique_ptr<stream>(new stream(fd));
}

bool isLoopbackHost(const std::string& host) {
  if (boost::algorithm::iequals(host, "localhost")) return true;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1)
    return isLoopbackAddress(reinterpret_cast<const sockaddr*>(&v4));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1)
    return isLoopbackAddress(reinterpret_cast<const sockaddr*>(&v6));
  return false;
}

bool peerIsLoopback(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  return isLoopbackAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool randomBytes(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::getrandom(at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace qlm::db::engine::protocol
