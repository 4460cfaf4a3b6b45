#ifndef QLM_DB_ENGINE_SERVER_REFUSAL_REPORT_H
#define QLM_DB_ENGINE_SERVER_REFUSAL_REPORT_H

// Tells the operator that the server turns clients away at its connection
// limit: one line on standard error with the number refused since the last
// line, at most one line a second, so that a flood of refusals cannot flood
// the log. Used by the accept loop alone (one thread).

#include <chrono>
#include <cstddef>

namespace qlm::db::engine::server {

class refusalReport {
public:
  explicit refusalReport(std::size_t limit) : m_limit(limit) {}

  // One more connection refused at the limit.
  void count() { ++m_unreported; }

  // Writes the line when refusals wait to be told and the last line is a
  // second old; called on every turn of the accept loop, so that the last
  // refusals of a burst are told too.
  void reportIfDue(std::chrono::steady_clock::time_point now);

private:
  const std::size_t m_limit;
  std::size_t m_unreported = 0;
  bool m_reportedOnce = false;
  std::chrono::steady_clock::time_point m_lastReport;
};

}  // namespace qlm::db::engine::server

#endif
