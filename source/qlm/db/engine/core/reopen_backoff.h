#ifndef QLM_DB_ENGINE_CORE_REOPEN_BACKOFF_H
#define QLM_DB_ENGINE_CORE_REOPEN_BACKOFF_H

// How a storage whose reopen fails paces its next tries and its reports.
//
// While a reopen fails for the same reason, each try waits twice as long as
// the one before, from `firstRetry` up to `longestRetry`: a folder that stays
// broken for an hour costs little work. A new reason starts again from
// `firstRetry`, and is told at once; the same reason is told at most once
// every `reportEvery`. Two reasons are the same when they differ only in
// the figures they carry: the number of the file RocksDB chose for that try
// (in its name), the megabytes free.
//
// The pacing is the storage's; tests shorten it. One thread uses an object
// at a time.

#include <chrono>
#include <string>

namespace qlm::db::engine::core {

struct reopenPacing {
  // How often a storage that refuses writes looks whether it may reopen.
  std::chrono::milliseconds look{500};
  std::chrono::milliseconds firstRetry{2000};
  std::chrono::milliseconds longestRetry{60000};
  std::chrono::milliseconds reportEvery{10000};
};

// `reason` with every run of digits (with the points between them) as '#'.
std::string reasonShape(const std::string& reason);

class reopenBackoff {
public:
  using clock = std::chrono::steady_clock;

  explicit reopenBackoff(const reopenPacing& pacing) : m_pacing(pacing) {}

  // A reopen failed at `now` for `reason`: when the next may be tried is
  // `nextTry()`. True when the failure is to be told.
  bool failed(const std::string& reason, clock::time_point now);
  // A reopen succeeded: the next failure is a new one.
  void succeeded();

  // Whether a reopen may be tried at `now`.
  bool due(clock::time_point now) const { return now >= m_nextTry; }
  // The wait after the last failure.
  std::chrono::milliseconds delay() const { return m_delay; }

private:
  const reopenPacing m_pacing;
  std::string m_shape;  // of the last failure's reason; "" after a success
  std::chrono::milliseconds m_delay{0};
  clock::time_point m_nextTry{};
  clock::time_point m_told{};
};

}  // namespace qlm::db::engine::core

#endif
