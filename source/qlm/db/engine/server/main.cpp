// osclsrv: the record engine's server. Serves the databases of one data
// directory to engine clients over TCP, and to those on this host over a
// Unix-domain socket inside the data directory, until SIGTERM or SIGINT.

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/server/options.h"
#include "qlm/db/engine/server/server.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace engine = qlm::db::engine;

int fail(const std::string& reason) {
  std::cerr << "osclsrv: " << reason << std::endl;
  return 1;
}

// The data directory must exist (made when missing) and be a directory we
// can write in, before the storage is opened on it.
bool prepareDataDirectory(const std::string& path, std::string& error) {
  boost::system::error_code ec;
  if (boost::filesystem::exists(path, ec) && !boost::filesystem::is_directory(path, ec)) {
    error = "cannot use data directory " + path + ": not a directory";
    return false;
  }
  boost::filesystem::create_directories(path, ec);
  if (ec || !boost::filesystem::is_directory(path)) {
    error = "cannot use data directory " + path + ": " +
            (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
    error = "cannot use data directory " + path + ": permission denied";
    return false;
  }
  return true;
}

// One server per data directory, decided before anything in it is touched:
// the storage's own lock comes only after it has rotated its log file, which
// would rename the running server's log. The lock is on the directory
// itself, so a refused start leaves no file behind, and it goes with the
// process however the process ends. -1 with the reason in `error`.
int lockDataDirectory(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot use data directory " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    error = why == EWOULDBLOCK ? "data directory " + path + " is in use by another server"
                               : "cannot lock data directory " + path + ": " + std::strerror(why);
    return -1;
  }
  return fd;
}

// Each connection thread allocates from an arena of its own. Left to
// itself, glibc raises the size from which a block is mapped on its own with
// every such block freed, up to 32 MB, and with it the free room an arena
// may keep at its end, up to 64 MB, which no trim gives back: eight
// connections that each sent a 40 MB insert left the server 250 MB larger
// for good. Mapping every block over 1 MB on its own instead cost a
// transaction's bulk inserts a quarter of their speed: its batches grow past
// that size, and each growth mapped fresh pages, faulted them in and
// unmapped them again. So blocks up to glibc's own ceiling come from the
// arenas, which reuse their pages; an arena gives back the free room at its
// end beyond 4 MB (with less kept, bulk inserts faulted a sixth more pages
// in again), and what large calls leave inside it goes back when their
// connection goes idle (freedMemoryReturn).
void keepArenasSmall() {
  constexpr int ownMappingFromBytes = 32 << 20;
  constexpr int keptFreeEndBytes = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, ownMappingFromBytes);
  ::mallopt(M_TRIM_THRESHOLD, keptFreeEndBytes);
}

std::string absolutePath(const std::string& path) {
  boost::system::error_code ec;
  const boost::filesystem::path full = boost::filesystem::absolute(path);
  const boost::filesystem::path canonical = boost::filesystem::canonical(full, ec);
  return (ec ? full : canonical).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by one thread with sigwait; every other thread,
  // the storage's own included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  keepArenasSmall();

  engine::server::serverOptions options;
  std::string error;
  if (!engine::server::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                    error))
    return fail(error) + 1;
  if (options.helpWanted) {
    std::cout << engine::server::usageText();
    return 0;
  }
  if (options.versionWanted) {
    std::cout << engine::server::versionText();
    return 0;
  }
  const int listenFd = engine::protocol::listenOn(options.listenAddress, options.port, error);
  if (listenFd < 0) return fail(error);
  if (!prepareDataDirectory(options.dataDirectory, error)) {
    ::close(listenFd);
    return fail(error);
  }
  const int directoryLock = lockDataDirectory(options.dataDirectory, error);
  if (directoryLock < 0) {
    ::close(listenFd);
    return fail(error);
  }
  const std::string dataDirectory = absolutePath(options.dataDirectory);

  std::unique_ptr<engine::core::engine> storage;
  try {
    engine::core::options settings;
    settings.dataDirectory = options.dataDirectory;
    settings.syncEveryCommit = options.syncEveryCommit;
    settings.cacheBytes = options.cacheMegabytes << 20;
    settings.storageNews = [](const std::string& news) {
      std::cerr << "osclsrv: " << news << std::endl;
    };
    storage = std::make_unique<engine::core::engine>(settings);
  } catch (const std::exception& e) {
    ::close(listenFd);
    return fail(e.what());  // names the directory and the reason
  }

  // The local route's socket lives in a directory of the data directory,
  // so that servers of different directories never meet, and what a killed
  // server left there is replaced by the next one, which holds the
  // directory's lock. Without it clients simply stay on TCP.
  engine::protocol::localListener local;
  if (!engine::protocol::listenLocal(dataDirectory + "/local-socket", "engine.sock", local,
                                     error))
    fail("no local socket, clients on this host use TCP: " + error);

  const std::uint16_t port = engine::protocol::boundPort(listenFd);
  std::cout << port << std::endl;
  {
    std::string version = engine::server::versionText();
    version.pop_back();  // its newline
    const bool ipv6 = options.listenAddress.find(':') != std::string::npos;
    std::cerr << version << ": listening on "
              << (ipv6 ? "[" + options.listenAddress + "]" : options.listenAddress) << ":"
              << port << (local.fd >= 0 ? " and " + local.path : std::string())
              << ", data directory " << dataDirectory << std::endl;
  }

  engine::server::serverLimits limits;
  limits.maxConnections = options.maxConnections;
  limits.stallTimeoutMilliseconds = options.stallTimeoutSeconds * 1000;
  engine::server::server network(*storage, listenFd, limits);
  if (local.fd >= 0) network.offerLocalRoute(local.fd, local.path);
  std::thread signalWaiter([&network, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    network.stop();
  });
  const bool drained = network.run();
  // run() returns only after stop(), which only the waiter calls; should
  // the listener fail on its own, wake the waiter so it can end.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  // Every acknowledged commit is in the logs, recovered at the next start
  // as after a killed server: neither a call still inside the storage nor a
  // reopen of the storage (whose replay of the logs takes as long as they
  // are large) holds the stop up.
  const char* leftBusy = !drained ? "calls still inside the storage"
                         : !storage->stopUnlessReopening() ? "the storage being reopened"
                                                           : nullptr;
  if (leftBusy != nullptr) {
    std::cerr << "osclsrv: stopped with " << leftBusy << ", data directory " << dataDirectory
              << " left to be recovered at the next start" << std::endl;
    std::_Exit(0);
  }
  ::close(listenFd);
  engine::protocol::closeLocal(local);
  storage.reset();
  std::cerr << "osclsrv: stopped cleanly, data directory " << dataDirectory << " closed"
            << std::endl;
  ::close(directoryLock);
  return 0;
}
