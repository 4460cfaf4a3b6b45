/*
 * Tells a table's marker file from anything else at its path by comparing the whole content, and
 * writes, moves or removes markers on that basis. The changing functions test the path first and
 * leave a foreign or unreadable file alone.
 */
#include "qlm/db/engine/client/table_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qlm::db::engine::client {
namespace {

const char markerText[] =
    "oscl local table: its records are kept in the .oscl_store folder beside this file\n";
constexpr std::size_t markerSize = sizeof markerText - 1;

enum class contents { nothing, marker, foreign, unreadable };

contents whatIsAt(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return contents::nothing;
    // A link (refused by O_NOFOLLOW) is never ours.
    return errno == ELOOP ? contents::foreign : contents::unreadable;
  }
  // One byte more than the marker: a longer file that begins with the marker text then reads as
  // markerSize + 1 bytes and counts as foreign.
  char bytes[markerSize + 1];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  // Kept before close, which may change errno.
  const int why = errno;
  ::close(fd);
  // A directory can be opened for reading; it is the read that fails, with EISDIR.
  if (got < 0) return why == EISDIR ? contents::foreign : contents::unreadable;
  return got == static_cast<ssize_t>(markerSize) && std::memcmp(bytes, markerText, markerSize) == 0
             ? contents::marker
             : contents::foreign;
}

bool isMarker(const std::string& path) { return whatIsAt(path) == contents::marker; }

bool anythingAt(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

bool foreignFileAt(const std::string& path) { return anythingAt(path) && !isMarker(path); }

void writeTableMarker(const std::string& path) {
  if (foreignFileAt(path)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;  // the table exists all the same; only its sign is missing
  const ssize_t written = ::write(fd, markerText, markerSize);
  (void)written;
  ::close(fd);
}

bool unreadableFileAt(const std::string& path) { return whatIsAt(path) == contents::unreadable; }

bool removeTableMarker(const std::string& path) {
  // True also when there is no marker to remove, or when it vanished between the test and the
  // unlink.
  return !isMarker(path) || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void moveTableMarker(const std::string& from, const std::string& to) {
  if (foreignFileAt(to)) return;
  // A table whose marker is missing at the old path gets a new one at `to`.
  if (isMarker(from))
    std::rename(from.c_str(), to.c_str());
  else
    writeTableMarker(to);
}

}  // namespace qlm::db::engine::client
