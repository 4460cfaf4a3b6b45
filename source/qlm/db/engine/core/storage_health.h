#ifndef QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H
#define QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H

// The storage's write errors and its way back from them.
//
// After a write error (a full disk, a folder where no file may be made)
// RocksDB refuses every write until it is resumed; reads go on. Resuming
// flushes the memory tables into a table file. On a disk still full that
// flush fails again, and this RocksDB then neither schedules it anew nor
// ends the resume, which waits for it for ever. So no call ever resumes:
// the storage's own watch thread starts a resume in the background, only
// once the disk has room for that flush (about half of what the write-ahead
// logs hold; after a resume that failed, once more room is free), and while
// one waits it asks for the flush again whenever there is room for it.
// Meanwhile writes answer at once with their status, whatever the resume is
// doing.
//
// The watch thread says when the storage goes into and comes out of the
// failed state, through the report function it was given (one line each).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <rocksdb/db.h>
#include <rocksdb/listener.h>

namespace qlm::db::engine::core {

// Told one line of news about the storage (no newline).
using storageReport = std::function<void(const std::string&)>;

class storageHealth : public rocksdb::EventListener {
public:
  storageHealth(std::string directory, storageReport report);
  ~storageHealth() override;

  // Starts resuming `db` after its write errors; `stop` must end that before
  // the database closes.
  void start(rocksdb::DB& db);
  // Ends the retries. A failed database has its background work cancelled,
  // which releases a resume that waits inside it: it can then only be
  // closed, which it is about to be.
  void stop();

  // Whether the storage refuses writes since a write error.
  bool failed() const { return m_failed.load(); }

  void OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) override;
  void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status,
                            bool* autoRecovery) override;

private:
  void watch();
  // Under m_mutex: starts a resume on a thread of its own when the disk has
  // room for it; takes the outcome of one that has ended.
  void startResume();
  void settleResume();
  // While a resume runs: asks again for the flush it may wait for, with
  // m_mutex (held by `lock`) let go meanwhile.
  void askForFlush(std::unique_lock<std::mutex>& lock);
  std::uint64_t roomFree() const;
  // The free room the directory's disk needs for a resume: what the flush
  // of the memory tables writes, and a little for a new log and manifest.
  std::uint64_t roomNeeded() const;

  using clock = std::chrono::steady_clock;

  const std::string m_directory;
  const storageReport m_report;
  rocksdb::DB* m_db = nullptr;
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_resuming{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;   // watches
  std::thread m_resumer;  // the watch thread's: runs a resume
  // Under m_mutex from here on.
  bool m_stopping = false;
  std::string m_error;         // the first write error
  std::uint64_t m_errors = 0;  // write errors so far
  bool m_told = false;         // the failure has been reported
  bool m_resumed = false;      // the outcome of the resume that has ended
  std::uint64_t m_errorsBeforeResume = 0;
  clock::time_point m_flushAsked;  // when the running resume's flush was last asked for
  // After a resume that failed: the room free then, and when.
  std::uint64_t m_freeAtFailure = 0;
  clock::time_point m_failedAt;
  // The error count at a look that found the storage taking writes.
  std::optional<std::uint64_t> m_clearAtErrors;
};

}  // namespace qlm::db::engine::core

#endif
