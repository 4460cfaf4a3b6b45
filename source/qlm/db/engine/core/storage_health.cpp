#include "qlm/db/engine/core/storage_health.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <rocksdb/convenience.h>

namespace qlm::db::engine::core {

namespace {

namespace fs = std::filesystem;

// How often a failed storage looks at its disk again.
constexpr auto lookEvery = std::chrono::milliseconds(500);
// After a resume that failed, the next waits for this much more free room,
// or for this long: each failed one costs a flush that fails.
constexpr std::uint64_t moreRoomAfterFailure = std::uint64_t(1) << 20;
constexpr auto retryAfterFailure = std::chrono::seconds(5);
// How often a resume that waits has its flush asked for again.
constexpr auto askFlushEvery = std::chrono::seconds(2);

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
  return text;
}

}  // namespace

storageHealth::storageHealth(std::string directory, storageReport report)
    : m_directory(std::move(directory)), m_report(std::move(report)) {}

storageHealth::~storageHealth() { stop(); }

void storageHealth::start(rocksdb::DB& db) {
  m_db = &db;
  m_thread = std::thread([this] { watch(); });
}

void storageHealth::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_db != nullptr && (m_resuming || m_failed)) rocksdb::CancelAllBackgroundWork(m_db, false);
  if (m_thread.joinable()) m_thread.join();
  // The database closes right after; a second stop (the destructor's) must
  // not reach it.
  m_db = nullptr;
}

void storageHealth::OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) {
  if (error == nullptr || error->ok()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failed) m_error = error->ToString();
    m_failed = true;
    ++m_errors;
  }
  m_wake.notify_all();
}

// RocksDB's own recovery from a full disk waits for as much free space as
// all its memory tables may take (128 MB) and runs on a thread that a
// close must wait for: the retry thread resumes instead.
void storageHealth::OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status,
                                         bool* autoRecovery) {
  if (autoRecovery != nullptr) *autoRecovery = false;
}

std::uint64_t storageHealth::roomFree() const {
  std::error_code error;
  const fs::space_info space = fs::space(m_directory, error);
  return error ? 0 : space.available;
}

std::uint64_t storageHealth::roomNeeded() const {
  std::uint64_t logBytes = 0;
  std::error_code error;
  for (fs::directory_iterator it(m_directory, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code sizeError;
    if (it->path().extension() == ".log") {
      const std::uintmax_t size = fs::file_size(it->path(), sizeError);
      if (!sizeError) logBytes += size;
    }
  }
  // What the memory tables hold goes into the table file compressed and
  // with only the newest version of each key: half of what the logs hold
  // covers ordinary records.
  return logBytes / 2 + (std::uint64_t(1) << 20);
}

void storageHealth::watch() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    m_wake.wait_for(lock, lookEvery);
    if (m_stopping) break;
    if (m_resuming) {
      askForFlush(lock);
    } else if (m_resumer.joinable()) {
      m_resumer.join();
      settleResume();
    } else if (m_failed) {
      startResume();
    }
  }
  // The stop has released a resume that waits.
  lock.unlock();
  if (m_resumer.joinable()) m_resumer.join();
}

void storageHealth::startResume() {
  const std::uint64_t needed = roomNeeded();
  const std::uint64_t free = roomFree();
  if (m_freeAtFailure != 0 && free < m_freeAtFailure + moreRoomAfterFailure &&
      clock::now() < m_failedAt + retryAfterFailure)
    return;
  if (!m_told) {
    m_told = true;
    if (m_report)
      m_report("storage in " + m_directory + " refuses writes after an error (" + m_error +
               "); they resume once its disk has " + megabytes(needed) + " free (" +
               megabytes(free) + " now)");
  }
  if (free < needed) return;
  m_errorsBeforeResume = m_errors;
  m_flushAsked = clock::now();
  m_resuming = true;
  m_resumer = std::thread([this] {
    const bool resumed = m_db->Resume().ok();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resumed = resumed;
    m_resuming = false;
    m_wake.notify_all();
  });
}

void storageHealth::askForFlush(std::unique_lock<std::mutex>& lock) {
  if (clock::now() < m_flushAsked + askFlushEvery || roomFree() < roomNeeded()) return;
  m_flushAsked = clock::now();
  lock.unlock();
  rocksdb::FlushOptions flush;
  flush.wait = false;
  flush.allow_write_stall = true;
  static_cast<void>(m_db->Flush(flush));
  lock.lock();
}

void storageHealth::settleResume() {
  if (!m_resumed) {
    m_freeAtFailure = std::max<std::uint64_t>(roomFree(), 1);
    m_failedAt = clock::now();
    m_clearAtErrors.reset();
    return;
  }
  // RocksDB tells of an error before it records it, and a resume that
  // comes between finds nothing to do; an error met after the resume had
  // done its work stands. So the storage takes writes again only once two
  // looks in a row, with no error between, find it so.
  if (m_errors != m_errorsBeforeResume) {
    m_clearAtErrors.reset();
  } else if (m_clearAtErrors != m_errors) {
    m_clearAtErrors = m_errors;
  } else if (!m_stopping) {
    m_failed = false;
    m_told = false;
    m_freeAtFailure = 0;
    m_clearAtErrors.reset();
    if (m_report) m_report("storage in " + m_directory + " takes writes again");
  }
}

}  // namespace qlm::db::engine::core
