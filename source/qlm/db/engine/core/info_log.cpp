#include "qlm/db/engine/core/info_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace qlm::db::engine::core {
namespace {

class infoLog : public rocksdb::Logger {
public:
  infoLog(std::string directory, std::size_t limitBytes)
      : m_path(directory + "/LOG"), m_old(directory + "/LOG.old"), m_limit(limitBytes) {
    reopen();
  }
  ~infoLog() override {
    if (m_fd >= 0) ::close(m_fd);
  }

  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override {
    char line[2048];
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    int head = static_cast<int>(std::strftime(line, sizeof line, "%Y/%m/%d-%H:%M:%S", &local));
    head += std::snprintf(line + head, sizeof line - head, ".%06ld ", static_cast<long>(now.tv_usec));
    va_list copy;
    va_copy(copy, ap);
    const int body = std::vsnprintf(line + head, sizeof line - head, format, copy);
    va_end(copy);
    if (body < 0) return;
    std::size_t size = std::min<std::size_t>(head + body, sizeof line - 2);
    line[size++] = '\n';

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_written + size > m_limit) {
      ::rename(m_path.c_str(), m_old.c_str());
      reopen();
    } else if (m_fd < 0 && std::chrono::steady_clock::now() - m_openedAt >= retryAfter) {
      // The last open failed (say, no descriptor was left at a rotation):
      // tried again now and then, so that the log does not stay silent
      // for the rest of the process.
      reopen();
    }
    if (m_fd < 0) return;
    // A line the disk has no room for is lost; nothing else happens.
    const ssize_t written = ::write(m_fd, line, size);
    if (written > 0) m_written += static_cast<std::size_t>(written);
  }

  std::size_t GetLogFileSize() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }

private:
  void reopen() {
    m_openedAt = std::chrono::steady_clock::now();
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info {};
    m_written = m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }

  const std::string m_path;
  const std::string m_old;
  const std::size_t m_limit;
  static constexpr std::chrono::seconds retryAfter{1};

  mutable std::mutex m_mutex;
  int m_fd = -1;
  // When the file was last opened, or an open was tried.
  std::chrono::steady_clock::time_point m_openedAt;
  std::size_t m_written = 0;
};

}  // namespace

std::shared_ptr<rocksdb::Logger> openInfoLog(const std::string& directory,
                                             std::size_t limitBytes) {
  return std::make_shared<infoLog>(directory, limitBytes);
}

}  // namespace qlm::db::engine::core
