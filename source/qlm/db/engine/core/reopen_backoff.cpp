/*
 * Turns each failed reopen into a wait and a decision whether to report it, by comparing its
 * reason, figures masked, with the last one kept.
 */
#include "qlm/db/engine/core/reopen_backoff.h"

#include <algorithm>
#include <cctype>

namespace qlm::db::engine::core {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string reasonShape(const std::string& reason) {
  std::string shape;
  shape.reserve(reason.size());
  for (std::size_t i = 0; i < reason.size();) {
    if (!isDigit(reason[i])) {
      shape.push_back(reason[i++]);
      continue;
    }
    // A point belongs to the run only before another digit: "000123.log, 4.5 MB" becomes "#.log, #
    // MB".
    while (i < reason.size() &&
           (isDigit(reason[i]) || (reason[i] == '.' && i + 1 < reason.size() &&
                                   isDigit(reason[i + 1]))))
      ++i;
    shape.push_back('#');
  }
  return shape;
}

bool reopenBackoff::failed(const std::string& reason, clock::time_point now) {
  std::string shape = reasonShape(reason);
  const bool same = !m_shape.empty() && shape == m_shape;
  m_delay = same ? std::min(m_delay * 2, m_pacing.longestRetry) : m_pacing.firstRetry;
  m_nextTry = now + m_delay;
  m_shape = std::move(shape);
  // A withheld report leaves m_told alone, so the interval runs from the last one told, not from
  // the last failure.
  if (same && now < m_told + m_pacing.reportEvery) return false;
  m_told = now;
  return true;
}

void reopenBackoff::succeeded() {
  m_shape.clear();
  m_delay = std::chrono::milliseconds(0);
  m_nextTry = {};
  m_told = {};
}

}  // namespace qlm::db::engine::core
