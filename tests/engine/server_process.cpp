#include "server_process.h"

#include <boost/filesystem.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace qlm::tests {
namespace {

// Spawns osclsrv with the arguments; its standard output (and, when asked,
// standard error) go to pipes whose read ends are returned.
pid_t spawnServer(const std::vector<std::string>& arguments, int& outFd, int* errFd,
                  int fileLimit = 0) {
  int out[2];
  int err[2] = {-1, -1};
  if (::pipe(out) != 0 || (errFd != nullptr && ::pipe(err) != 0))
    throw std::runtime_error("pipe failed");
  // Under a descriptor limit, a shell sets it and then becomes the server
  // (same process id).
  std::vector<std::string> all;
  if (fileLimit > 0)
    all = {"/bin/sh", "-c", "ulimit -n " + std::to_string(fileLimit) + " && exec \"$0\" \"$@\""};
  all.push_back(QLM_OSCLSRV_PATH);
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The server must end with the test however the test ends (an abort, a
  // sanitizer report, a kill): a server left behind holds CTest's output
  // pipe and stalls the whole run. The kernel kills it when the test
  // process goes (the parent-death signal survives exec). Between fork and
  // exec the child uses only async-signal-safe calls.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    if (errFd != nullptr) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  const int rc = pid < 0 ? errno : 0;
  ::close(out[1]);
  if (errFd != nullptr) ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start " QLM_OSCLSRV_PATH);
  outFd = out[0];
  if (errFd != nullptr) *errFd = err[0];
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

serverProcess::serverProcess(std::vector<std::string> extraArguments, int fileLimit,
                             std::string dataDirectory, bool keepErrorText)
    : m_extraArguments(std::move(extraArguments)),
      m_fileLimit(fileLimit),
      m_dataDirectory(std::move(dataDirectory)),
      m_keepErrorText(keepErrorText) {
  if (m_dataDirectory.empty())
    m_dataDirectory = (boost::filesystem::temp_directory_path() /
                       boost::filesystem::unique_path("osclsrv-test-%%%%-%%%%-%%%%"))
                          .string();
  start(0);
}

serverProcess::~serverProcess() {
  if (m_pid > 0) stop();
  if (m_errorFd >= 0) ::close(m_errorFd);
  boost::system::error_code ignored;
  boost::filesystem::remove_all(m_dataDirectory, ignored);
}

std::string serverProcess::uri(const std::string& rest) const {
  return "nubo://127.0.0.1:" + std::to_string(m_port) + "/" + rest;
}

void serverProcess::start(std::uint16_t port) {
  int outFd = -1;
  std::vector<std::string> arguments{"--datadir", m_dataDirectory, "--port", std::to_string(port)};
  arguments.insert(arguments.end(), m_extraArguments.begin(), m_extraArguments.end());
  if (m_errorFd >= 0) ::close(m_errorFd);
  m_errorFd = -1;
  m_pid = spawnServer(arguments, outFd, m_keepErrorText ? &m_errorFd : nullptr, m_fileLimit);
  // The first line is the port; the pipe ends at once if the server fails.
  std::string line;
  char c;
  while (::read(outFd, &c, 1) == 1 && c != '\n') line += c;
  ::close(outFd);
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) {
    const int status = waitFor(m_pid);
    m_pid = -1;
    throw std::runtime_error("osclsrv did not start: exit " + std::to_string(status));
  }
  m_port = static_cast<std::uint16_t>(std::stoul(line));
}

std::string serverProcess::errorTextSoFar() {
  pollfd p{m_errorFd, POLLIN, 0};
  char buffer[512];
  while (m_errorFd >= 0 && ::poll(&p, 1, 0) == 1) {
    const ssize_t n = ::read(m_errorFd, buffer, sizeof buffer);
    if (n <= 0) break;
    m_errorText.append(buffer, static_cast<std::size_t>(n));
  }
  return m_errorText;
}

void serverProcess::kill() {
  ::kill(m_pid, SIGKILL);
  waitFor(m_pid);
  m_pid = -1;
}

int serverProcess::stop() {
  ::kill(m_pid, SIGTERM);
  const int status = waitFor(m_pid);
  m_pid = -1;
  return status;
}

int serverProcess::stopWithin(int milliseconds) {
  ::kill(m_pid, SIGTERM);
  for (int waited = 0; waited < milliseconds; waited += 10) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(10000);
  }
  kill();
  return -1;
}

void serverProcess::restart(bool samePort) {
  if (m_pid > 0) stop();
  start(samePort ? m_port : 0);
}

namespace {

// Everything left to read on `fd` (up to its end, or nothing more for
// `seconds`), then closes it. False when it timed out.
bool readAll(int fd, std::string& text, int seconds) {
  pollfd p{fd, POLLIN, 0};
  char buffer[512];
  bool ended = true;
  for (;;) {
    if (::poll(&p, 1, seconds * 1000) <= 0) {
      ended = false;
      break;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ended;
}

}  // namespace

int serverProcess::runToEnd(const std::vector<std::string>& arguments, std::string& errorText,
                            std::string* outputText) {
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = spawnServer(arguments, outFd, &errFd);
  // A server that starts when it should have refused would run forever;
  // after a generous wait it is killed and reported as such.
  errorText.clear();
  if (!readAll(errFd, errorText, 30)) ::kill(pid, SIGKILL);
  std::string output;
  readAll(outFd, output, 5);
  if (outputText != nullptr) *outputText = output;
  return waitFor(pid);
}

int serverProcess::startAndStop(const std::vector<std::string>& arguments,
                                std::string& errorText) {
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = spawnServer(arguments, outFd, &errFd);
  std::string line;
  char c;
  while (::read(outFd, &c, 1) == 1 && c != '\n') line += c;
  ::close(outFd);
  ::kill(pid, SIGTERM);
  errorText.clear();
  if (!readAll(errFd, errorText, 30)) ::kill(pid, SIGKILL);
  return waitFor(pid);
}

}  // namespace qlm::tests
