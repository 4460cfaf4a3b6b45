#ifndef QLM_DB_ENGINE_BENCH_SERVER_LAUNCHER_H
#define QLM_DB_ENGINE_BENCH_SERVER_LAUNCHER_H

// A private engine server for one benchmark run: the osclsrv beside the
// running program, on a free loopback port, over a temporary data
// directory. Stopping it (the destructor) ends the server with SIGTERM and
// removes the directory. One thread uses an object.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qlm::db::engine::bench {

class serverLauncher {
public:
  // Throws std::runtime_error when the server does not come up.
  explicit serverLauncher(const std::string& programPath);
  ~serverLauncher();
  serverLauncher(const serverLauncher&) = delete;
  serverLauncher& operator=(const serverLauncher&) = delete;

  std::uint16_t port() const { return m_port; }

private:
  std::string m_dataDirectory;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
};

}  // namespace qlm::db::engine::bench

#endif
