/*
 * Collects one ratio per pass along with the fastest time per operation of each side, and prints
 * them as one line.
 */
#include "qlm/db/engine/bench/ratio_report.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace qlm::db::engine::bench {

void ratioSeries::add(double measuredSeconds, double baseSeconds, int operations) {
  // Whole times are divided, so both sides must have done the same number of operations.
  m_ratios.push_back(measuredSeconds / baseSeconds);
  m_bestMeasured = std::min(m_bestMeasured, measuredSeconds / operations);
  m_bestBase = std::min(m_bestBase, baseSeconds / operations);
}

void ratioSeries::print(const std::string& label, const std::string& baseLabel,
                        const std::string& target) const {
  if (m_ratios.empty()) return;
  std::vector<double> sorted = m_ratios;
  std::sort(sorted.begin(), sorted.end());
  // The median is the element at size / 2: the third of 5 passes, and the upper middle one of 4.
  std::printf("%-34s %9.1f us (%s %7.1f us)  ratio min %.2f median %.2f max %.2f  %s\n",
              label.c_str(), m_bestMeasured * 1e6, baseLabel.c_str(), m_bestBase * 1e6,
              sorted.front(), sorted[sorted.size() / 2], sorted.back(), target.c_str());
  std::fflush(stdout);
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace qlm::db::engine::bench
