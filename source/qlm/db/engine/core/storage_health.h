#ifndef QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H
#define QLM_DB_ENGINE_CORE_STORAGE_HEALTH_H

// The storage's write errors and its way back from them.
//
// After a write error (a full disk, a folder where no file may be made)
// RocksDB refuses every write until it is resumed; reads go on. Resuming
// flushes the memory tables into a table file, and on a disk still full
// that flush fails again, or, in this RocksDB, may wait for ever for a
// flush it never schedules. So no call ever resumes: one thread per storage
// does, in the background, and only once the disk has room for that flush
// (about half of what the write-ahead logs hold; after a resume that failed,
// once more room is free). Meanwhile writes answer at
// once with their status, whatever the thread is doing.
//
// The thread says when the storage goes into and comes out of the failed
// state, through the report function it was given (one line each).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  void retry();
  std::uint64_t roomFree() const;
  // The free room the directory's disk needs for a resume: what the flush
  // of the memory tables writes, and a little for a new log and manifest.
  std::uint64_t roomNeeded() const;

  const std::string m_directory;
  const storageReport m_report;
  rocksdb::DB* m_db = nullptr;
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_resuming{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::string m_error;        // the first write error, under m_mutex
  std::uint64_t m_errors = 0;  // write errors so far, under m_mutex
  std::thread m_thread;
};

}  // namespace qlm::db::engine::core

#endif
