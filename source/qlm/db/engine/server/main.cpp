// osclsrv: the record engine's server. Serves the databases of one data
// directory to engine clients over TCP until SIGTERM or SIGINT.

#include "qlm/db/engine/core/engine.h"
#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/server/options.h"
#include "qlm/db/engine/server/server.h"

#include <boost/filesystem.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

  engine::server::serverOptions options;
  std::string error;
  if (!engine::server::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                    error))
    return fail(error) + 1;
  if (options.helpWanted) {
    std::cout << engine::server::usageText();
    return 0;
  }
  const int listenFd = engine::protocol::listenOn(options.listenAddress, options.port, error);
  if (listenFd < 0) return fail(error);
  if (!prepareDataDirectory(options.dataDirectory, error)) {
    ::close(listenFd);
    return fail(error);
  }

  std::unique_ptr<engine::core::engine> storage;
  try {
    engine::core::options settings;
    settings.dataDirectory = options.dataDirectory;
    settings.syncEveryCommit = options.syncEveryCommit;
    settings.cacheBytes = options.cacheMegabytes << 20;
    storage = std::make_unique<engine::core::engine>(settings);
  } catch (const std::exception& e) {
    ::close(listenFd);
    return fail(e.what());  // names the directory and the reason
  }

  std::cout << engine::protocol::boundPort(listenFd) << std::endl;

  engine::server::serverLimits limits;
  limits.maxConnections = options.maxConnections;
  limits.stallTimeoutMilliseconds = options.stallTimeoutSeconds * 1000;
  engine::server::server network(*storage, listenFd, limits);
  std::thread signalWaiter([&network, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    network.stop();
  });
  network.run();
  // run() returns only after stop(), which only the waiter calls; should
  // the listener fail on its own, wake the waiter so it can end.
  pthread_kill(signalWaiter.native_handle(), SIGTERM);
  signalWaiter.join();
  ::close(listenFd);
  storage.reset();
  return 0;
}
