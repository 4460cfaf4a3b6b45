#ifndef QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H
#define QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H

// The storage's write errors and its way back from them.
//
// After a write error (a full disk, a log that refuses appends, a folder
// where no file may be made) the engine refuses every write itself; reads
// go on. The way back is the one a start takes: the database is closed and
// opened again, which replays its logs. RocksDB's own resume is never used:
// the RocksDB we link keeps a failed log writer's error across a resume, so
// that a resume waits for ever for a flush nobody runs again, or the next
// write reaches the failed writer and aborts the process.
//
// A thread of its own watches: once files can be made in the storage's
// folder and its disk has the room that replaying the logs takes (half of
// what they hold, plus 1 MB) it has the storage reopened, and tries again
// while a reopen fails, less and less often while the reason stays the same
// (reopen_backoff.h); meanwhile the database stays closed. No call ever
// waits for it.
// It says in one line each when the storage starts refusing writes, when a
// reopen fails (a new reason at once, the same one at most every 10 s) and
// when the storage takes writes again, through the report function it was
// given.
//
// Each opening of the database has a generation, and a listener of its own
// that reports its errors under it: an error of a database already closed
// (or being closed) counts for nothing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <rocksdb/listener.h>

#include "qlm/db/engine/core/reopen_backoff.h"

namespace qlm::db::engine::core {

// Told one line of news about the storage (no newline).
using storageReport = std::function<void(const std::string&)>;

class storageHealth {
public:
  // `reopen` closes the database and opens it again as generation `g`
  // (whose listener it takes from `listenerFor(g)`): "" once it is open, or
  // why it is not (the database is then closed).
  using reopenFunction = std::function<std::string(std::uint64_t generation)>;

  storageHealth(std::string directory, storageReport report, const reopenPacing& pacing = {});
  ~storageHealth();
  storageHealth(const storageHealth&) = delete;
  storageHealth& operator=(const storageHealth&) = delete;

  // The listener a database opened as `generation` reports its errors to.
  std::shared_ptr<rocksdb::EventListener> listenerFor(std::uint64_t generation);
  // The generation of the first opening.
  static constexpr std::uint64_t firstGeneration = 1;

  // Starts watching; `reopen` is called on the watch thread only.
  void start(reopenFunction reopen);
  // Ends the watch, waiting for a reopen under way.
  void stop();
  // Ends the watch at once, unless a reopen is under way (a replay of the
  // logs takes as long as they are large): false then, and the watch is
  // left to end after it. Only a process that then ends without destroying
  // the storage, as a kill would, may call this.
  bool stopUnlessReopening();

  // Whether writes are refused since a write error.
  bool failed() const { return m_failed.load(); }

  // A write error of the database opened as `generation`.
  void writeError(std::uint64_t generation, const std::string& error);

  // The free room an open needs to recover the logs of `directory`: what
  // their records take in a table file, and a little for a new log and
  // manifest.
  static std::uint64_t roomToRecover(const std::string& directory);
  // What the write-ahead logs of `directory` hold.
  static std::uint64_t logBytes(const std::string& directory);
  // Whether a file can be made in `directory` now.
  static bool takesNewFiles(const std::string& directory);
  static std::uint64_t roomFree(const std::string& directory);
  static std::string megabytes(std::uint64_t bytes);

private:
  void watch();
  // Under m_mutex (held by `lock`, let go during the reopen).
  void tryReopen(std::unique_lock<std::mutex>& lock);

  using clock = std::chrono::steady_clock;

  const std::string m_directory;
  const storageReport m_report;
  const reopenPacing m_pacing;
  reopenFunction m_reopen;
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  // Under m_mutex from here on.
  bool m_stopping = false;
  bool m_reopening = false;         // inside m_reopen
  std::uint64_t m_generation = firstGeneration;  // of the database open now
  std::string m_error;              // the first write error of the opening now
  bool m_told = false;              // the failure has been reported
  reopenBackoff m_backoff;          // of the reopens that failed
};

}  // namespace qlm::db::engine::core

#endif
