#include "qlm/db/engine/core/storage_health.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qlm::db::engine::core {

namespace {

namespace fs = std::filesystem;

// Hears one opening's errors. RocksDB is kept from resuming by itself: its
// resume is the road this storage does not take (storage_health.h).
class generationListener : public rocksdb::EventListener {
public:
  generationListener(storageHealth& health, std::uint64_t generation)
      : m_health(health), m_generation(generation) {}

  void OnBackgroundError(rocksdb::BackgroundErrorReason, rocksdb::Status* error) override {
    if (error != nullptr && !error->ok()) m_health.writeError(m_generation, error->ToString());
  }
  void OnErrorRecoveryBegin(rocksdb::BackgroundErrorReason, rocksdb::Status,
                            bool* autoRecovery) override {
    if (autoRecovery != nullptr) *autoRecovery = false;
  }

private:
  storageHealth& m_health;
  const std::uint64_t m_generation;
};

// A wait as the storage's news tells it: "2 s", "0.5 s".
std::string seconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", double(wait.count()) / 1000);
  return text;
}

}  // namespace

storageHealth::storageHealth(std::string directory, storageReport report,
                             const reopenPacing& pacing)
    : m_directory(std::move(directory)),
      m_report(std::move(report)),
      m_pacing(pacing),
      m_backoff(pacing) {}

storageHealth::~storageHealth() { stop(); }

std::shared_ptr<rocksdb::EventListener> storageHealth::listenerFor(std::uint64_t generation) {
  return std::make_shared<generationListener>(*this, generation);
}

void storageHealth::start(reopenFunction reopen) {
  m_reopen = std::move(reopen);
  m_thread = std::thread([this] { watch(); });
}

void storageHealth::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool storageHealth::stopUnlessReopening() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    if (m_reopening) return false;
  }
  m_wake.notify_all();
  // Outside a reopen the watch only waits on m_wake or looks at the disk.
  if (m_thread.joinable()) m_thread.join();
  return true;
}

void storageHealth::writeError(std::uint64_t generation, const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation != m_generation) return;
    if (m_error.empty()) m_error = error;
    m_failed = true;
  }
  m_wake.notify_all();
}

std::uint64_t storageHealth::roomFree(const std::string& directory) {
  std::error_code error;
  const fs::space_info space = fs::space(directory, error);
  return error ? 0 : space.available;
}

std::uint64_t storageHealth::logBytes(const std::string& directory) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code sizeError;
    if (it->path().extension() == ".log") {
      const std::uintmax_t size = fs::file_size(it->path(), sizeError);
      if (!sizeError) bytes += size;
    }
  }
  return bytes;
}

std::uint64_t storageHealth::roomToRecover(const std::string& directory) {
  // The records of the logs go into a table file compressed and with only
  // the newest version of each key: half of what the logs hold covers
  // ordinary records.
  return logBytes(directory) / 2 + (std::uint64_t(1) << 20);
}

bool storageHealth::takesNewFiles(const std::string& directory) {
  const std::string probe = directory + "/REOPEN-PROBE";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return ::unlink(probe.c_str()) == 0;
}

std::string storageHealth::megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
  return text;
}

void storageHealth::watch() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    m_wake.wait_for(lock, m_pacing.look);
    if (!m_stopping && m_failed) tryReopen(lock);
  }
}

void storageHealth::tryReopen(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t needed = roomToRecover(m_directory);
  const std::uint64_t free = roomFree(m_directory);
  const std::string room =
      "its disk has " + megabytes(needed) + " free (" + megabytes(free) + " now)";
  if (!m_told) {
    m_told = true;
    if (m_report)
      m_report("storage in " + m_directory + " refuses writes after an error (" + m_error +
               "); it reopens once files can be made there and " + room);
  }
  // A reopen that fails leaves the storage closed, reads and all, until one
  // succeeds: none is tried while it could not even make its new files.
  if (free < needed || !m_backoff.due(clock::now()) || !takesNewFiles(m_directory)) return;
  // Errors of the database being closed count for nothing: from here on
  // m_error holds only the new opening's.
  const std::uint64_t generation = ++m_generation;
  m_error.clear();
  m_reopening = true;
  lock.unlock();
  const std::string reason = m_reopen(generation);
  lock.lock();
  m_reopening = false;
  if (!reason.empty()) {
    if (m_backoff.failed(reason, clock::now()) && m_report)
      m_report("storage in " + m_directory + " did not reopen (" + reason +
               "); it tries again in " + seconds(m_backoff.delay()) +
               " once files can be made there and " + room);
    return;
  }
  m_backoff.succeeded();
  m_told = false;
  // The new opening met an error of its own already: a failure of its own,
  // told as such at the next look.
  if (!m_error.empty()) return;
  m_failed = false;
  if (m_report) m_report("storage in " + m_directory + " takes writes again");
}

}  // namespace qlm::db::engine::core
