#include "qlm/db/engine/server/refusal_report.h"

#include <iostream>
#include <sstream>

namespace qlm::db::engine::server {

void refusalReport::reportIfDue(std::chrono::steady_clock::time_point now) {
  if (m_unreported == 0 || (m_reportedOnce && now - m_lastReport < std::chrono::seconds(1)))
    return;
  // One write of the whole line: other threads may write lines of their own.
  std::ostringstream line;
  line << "osclsrv: refused " << m_unreported
       << (m_unreported == 1 ? " connection" : " connections")
       << " at the limit of " << m_limit << " (--max-connections)\n";
  std::cerr << line.str() << std::flush;
  m_unreported = 0;
  m_reportedOnce = true;
  m_lastReport = now;
}

}  // namespace qlm::db::engine::server
