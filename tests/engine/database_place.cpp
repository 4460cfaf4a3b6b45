#include "database_place.h"

#include "server_process.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace qlm::tests {

namespace fs = boost::filesystem;

databasePlace& databasePlace::instance() {
  static databasePlace place;
  return place;
}

databasePlace::databasePlace() {
  const auto& suite = boost::unit_test::framework::master_test_suite();
  for (int i = 1; i < suite.argc; ++i)
    if (std::strcmp(suite.argv[i], "--local") == 0) m_local = true;
  if (m_local) {
    m_directory = (fs::temp_directory_path() / fs::unique_path("oscl-db-%%%%-%%%%")).string();
    fs::create_directories(m_directory);
  } else {
    m_server.reset(new serverProcess());
  }
}

// The engine library closes its stores when the process exits, after this
// object (made before any store) is gone: what stays of the directory is
// only the store folders, removed as far as they can be.
databasePlace::~databasePlace() {
  if (m_local) {
    boost::system::error_code ignored;
    fs::remove_all(m_directory, ignored);
  }
}

std::string databasePlace::fileUri(const std::string& database, const std::string& file) const {
  if (m_local) return m_directory + "/" + database + "/" + file;
  return m_server->uri(database + "?dbfile=" + file);
}

pid_t databasePlace::serverPid() const { return m_local ? -1 : m_server->pid(); }

std::string databasePlace::rootOf(const std::string& database) const {
  if (m_local) return m_directory + "/" + database;
  return m_server->uri(database + "?dbfile=");
}

std::string databasePlace::storageRoot(const std::string& database) const {
  return m_local ? m_directory + "/" + database : m_server->dataDirectory();
}

bool databasePlace::restartEngine(const std::string& database) {
  if (!m_local) {
    m_server->restart();
    return true;
  }
  // The store holds its owner lock for as long as it is open.
  const std::string lockFile = m_directory + "/" + database + "/.oscl_store/owner.lock";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

boost::test_tools::assertion_result onServerOnly(boost::unit_test::test_unit_id) {
  boost::test_tools::assertion_result result(!databasePlace::instance().local());
  result.message() << "needs a server";
  return result;
}

}  // namespace qlm::tests
