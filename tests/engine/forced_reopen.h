#ifndef QLM_TESTS_ENGINE_FORCED_REOPEN_H
#define QLM_TESTS_ENGINE_FORCED_REOPEN_H

// The storage's files as a test finds them, and a reopen of the storage
// forced as a write error forces one (through a server or on a local
// directory): its live log turns immutable for a moment, so that an append
// fails, the engine refuses writes and reopens the storage. On the
// machine's disk: a tmpfs lets an immutable file be written through a
// descriptor already open. Header-only.

#include "small_disk.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qlm::tests {

// The folder under `root` that holds the storage's files.
inline std::string storageFolder(const std::string& root) {
  namespace fs = boost::filesystem;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
    if (it->path().filename() == "CURRENT") return it->path().parent_path().string();
  return root;
}

// The log the storage in `folder` writes now: the one numbered highest.
inline std::string liveLog(const std::string& folder) {
  namespace fs = boost::filesystem;
  std::string live;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    if (it->path().extension() == ".log" && it->path().string() > live) live = it->path().string();
  return live;
}

// Puts the storage whose files lie under `root` through a reopen:
// `failing` (a write) answers 2 while the live log refuses appends, then
// `probe` (a write that changes nothing a test looks at) is tried until it
// answers 0 again, for up to 10 s. False when a step did not go so.
template <class write, class probeWrite>
bool forceReopen(const std::string& root, write failing, probeWrite probe) {
  const std::string log = liveLog(storageFolder(root));
  if (log.empty() || !setImmutable(log, true)) return false;
  const std::int16_t refused = failing();
  if (!setImmutable(log, false) || refused != 2) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (probe() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qlm::tests

#endif
