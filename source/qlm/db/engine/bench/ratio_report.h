#ifndef QLM_DB_ENGINE_BENCH_RATIO_REPORT_H
#define QLM_DB_ENGINE_BENCH_RATIO_REPORT_H

// Timing in passes and the line a measurement prints. On a shared, noisy
// machine an absolute time says little; the ratio of two kinds of work
// timed back to back in one pass says more, and the spread of that ratio
// over the passes says how much to trust it.

#include <chrono>
#include <string>
#include <vector>

namespace qlm::db::engine::bench {

using clock_type = std::chrono::steady_clock;

inline double secondsSince(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Seconds that `work` takes.
template <class F>
double timed(F&& work) {
  const auto start = clock_type::now();
  work();
  return secondsSince(start);
}

// The ratios of one measurement, one per pass, and the best time per
// operation of each side.
class ratioSeries {
public:
  void add(double measuredSeconds, double baseSeconds, int operations);
  // "<label> <best us> us (<base label> <best us> us), ratio min/median/max, target"
  void print(const std::string& label, const std::string& baseLabel,
             const std::string& target) const;

private:
  std::vector<double> m_ratios;
  double m_bestMeasured = 1e30, m_bestBase = 1e30;
};

// Throws std::runtime_error with `what` unless `ok`.
void require(bool ok, const std::string& what);

}  // namespace qlm::db::engine::bench

#endif
