/*
 * Starts osclsrv as a child process on a port the system picks and learns that port from the first
 * line the child prints. The constructor returns only once that line has been read, so the port is
 * known from then on.
 */
#include "qlm/db/engine/bench/server_launcher.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace qlm::db::engine::bench {

serverLauncher::serverLauncher(const std::string& programPath) {
  namespace fs = boost::filesystem;
  const fs::path self = fs::canonical(fs::read_symlink("/proc/self/exe"));
  fs::path server = self.parent_path() / "osclsrv";
  // Falls back to the directory in the path the program was called by.
  if (!fs::exists(server)) server = fs::absolute(programPath).parent_path() / "osclsrv";
  m_dataDirectory =
      (fs::temp_directory_path() / fs::unique_path("osclbench-%%%%-%%%%-%%%%")).string();

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe read below.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> arguments{server.string(), "--datadir", m_dataDirectory, "--port", "0"};
  std::vector<char*> argv;
  // These point into `arguments`, which must stay unchanged until the spawn.
  for (auto& a : arguments) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + server.string());
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // An empty line also means the child closed its output without printing a port.
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
    ::waitpid(m_pid, nullptr, 0);
    throw std::runtime_error(server.string() + " did not start");
  }
  m_port = static_cast<std::uint16_t>(std::stoul(line));
}

serverLauncher::~serverLauncher() {
  ::kill(m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
  // With an error code, remove_all reports a failure without throwing out of the destructor.
  boost::system::error_code ignored;
  boost::filesystem::remove_all(m_dataDirectory, ignored);
}

}  // namespace qlm::db::engine::bench
