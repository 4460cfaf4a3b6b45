/*
 * Keeps the lock holder's process id as decimal text and a newline in the lock file, and reads it
 * back to ask whether that process runs.
 */
#include "qlm/db/engine/client/owner_record.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qlm/db/engine/client/process_state.h"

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
  // The newline proves the number complete: "41" left of "4127\n" would name another process.
  if (end == text || *end != '\n' || pid <= 0) return false;
  return processRuns(pid);
}

}  // namespace qlm::db::engine::client
