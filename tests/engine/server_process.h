#ifndef QLM_TESTS_ENGINE_SERVER_PROCESS_H
#define QLM_TESTS_ENGINE_SERVER_PROCESS_H

// An engine server started by a test program: `osclsrv --port 0` on a
// fresh temporary data directory, so that test programs running in
// parallel never share a port or a database. The directory is removed when
// the object goes. One thread uses an object at a time.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qlm::tests {

class serverProcess {
public:
  // Starts the server; throws std::runtime_error, naming the exit status,
  // when it does not come up.
  // `extraArguments` go after the data directory and port; a `fileLimit`
  // above 0 starts it under that many file descriptors (ulimit -n). A given
  // `dataDirectory` is used instead of a fresh one (and still removed).
  // With `keepErrorText` its standard error goes to `errorTextSoFar`
  // instead of the test's.
  explicit serverProcess(std::vector<std::string> extraArguments = {}, int fileLimit = 0,
                         std::string dataDirectory = {}, bool keepErrorText = false);
  ~serverProcess();
  serverProcess(const serverProcess&) = delete;
  serverProcess& operator=(const serverProcess&) = delete;

  std::uint16_t port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  const std::string& dataDirectory() const { return m_dataDirectory; }

  // "nubo://127.0.0.1:PORT/" + rest.
  std::string uri(const std::string& rest) const;

  // What the server wrote on standard error so far (kept only when asked
  // for at the start).
  std::string errorTextSoFar();

  // Kills the server without warning (SIGKILL) and waits for it.
  void kill();
  // Stops it with SIGTERM; returns its exit status.
  int stop();
  // Stops it with SIGTERM; returns its exit status, or -1 (after a
  // SIGKILL) when it has not ended within the time.
  int stopWithin(int milliseconds);
  // Starts it again on the same data directory: on a new port, or on the
  // port it had (which another program may have taken meanwhile: rare).
  void restart(bool samePort = false);

  // Runs osclsrv with these arguments to its end; returns the exit status
  // and its standard error in `errorText` (and its standard output in
  // `outputText` when given).
  static int runToEnd(const std::vector<std::string>& arguments, std::string& errorText,
                      std::string* outputText = nullptr);
  // Starts osclsrv with these arguments, stops it with SIGTERM once it has
  // printed its port; returns the exit status and its standard error.
  static int startAndStop(const std::vector<std::string>& arguments, std::string& errorText);

private:
  void start(std::uint16_t port);

  std::vector<std::string> m_extraArguments;
  int m_fileLimit = 0;
  std::string m_dataDirectory;
  bool m_keepErrorText = false;
  int m_errorFd = -1;
  std::string m_errorText;
  pid_t m_pid = -1;
  std::uint16_t m_port = 0;
};

}  // namespace qlm::tests

#endif
