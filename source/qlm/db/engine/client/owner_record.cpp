#include "qlm/db/engine/client/owner_record.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qlm::db::engine::client {

void recordOwner(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  static_cast<void>(::pwrite(fd, text.data(), text.size(), 0));
}

void clearOwner(int fd) { static_cast<void>(::ftruncate(fd, 0)); }

bool recordedOwnerRuns(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return false;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || *end != '\n' || pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The state in its stat line, after the name in parentheses (which may
  // hold any character): Z and X are a process that has ended.
  const std::string statName = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* stat = std::fopen(statName.c_str(), "re");
  if (stat == nullptr) return true;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* nameEnd = read ? std::strrchr(line, ')') : nullptr;
  if (nameEnd == nullptr || nameEnd[1] != ' ') return true;
  return nameEnd[2] != 'Z' && nameEnd[2] != 'X';
}

}  // namespace qlm::db::engine::client
