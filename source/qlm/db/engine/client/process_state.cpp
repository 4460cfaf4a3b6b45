#include "qlm/db/engine/client/process_state.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qlm::db::engine::client {

namespace {

// The kernel's flag of a task inside its exit (include/linux/sched.h).
constexpr unsigned long exitingFlag = 0x00000004;
// Fields between the state and the flags in a stat line: ppid, pgrp,
// session, tty_nr, tpgid.
constexpr int fieldsBeforeFlags = 5;

bool readProcFile(long pid, const char* name, std::string& text) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !text.empty();
}

}  // namespace

bool statShowsEnding(const std::string& stat) {
  // The name, in parentheses, may hold any character: the fields start
  // after its last ')'.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state;
  if (!(fields >> state)) return false;
  if (state == "Z" || state == "X" || state == "x") return true;
  long skipped = 0;
  for (int i = 0; i < fieldsBeforeFlags; ++i) fields >> skipped;
  unsigned long flags = 0;
  if (!(fields >> flags)) return false;
  return (flags & exitingFlag) != 0;
}

bool statusShowsKillPending(const std::string& status) {
  const std::uint64_t kill = std::uint64_t(1) << (SIGKILL - 1);
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // Signals pending for the whole process, and for its main thread.
    if (line.compare(0, 7, "ShdPnd:") != 0 && line.compare(0, 7, "SigPnd:") != 0) continue;
    std::istringstream mask(line.substr(7));
    std::uint64_t pending = 0;
    if (mask >> std::hex >> pending && (pending & kill) != 0) return true;
  }
  return false;
}

bool processRuns(long pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::string text;
  if (!readProcFile(pid, "stat", text)) return true;
  if (statShowsEnding(text)) return false;
  return !(readProcFile(pid, "status", text) && statusShowsKillPending(text));
}

}  // namespace qlm::db::engine::client
