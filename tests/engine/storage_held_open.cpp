#include "storage_held_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace qlm::tests {

storageHeldOpen::storageHeldOpen(const std::string& directory, std::uint16_t slot)
    : m_current(directory + "/.oscl_store/data/CURRENT"), m_client(slot), m_table(m_client) {
  std::error_code error;
  std::filesystem::create_directories(directory + "/.oscl_store/data", error);
  if (error || ::mkfifo(m_current.c_str(), 0600) != 0) return;
  const std::string file = directory + "/a.dat";
  m_opener = std::thread([this, file] {
    m_status = m_table.open(file);
    m_done = true;
  });
  // A writer can open the pipe once the storage reads it.
  for (int waited = 0; m_writer < 0 && waited < 2000; ++waited) {
    m_writer = ::open(m_current.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_writer < 0) ::usleep(10000);
  }
}

storageHeldOpen::~storageHeldOpen() { release(); }

void storageHeldOpen::forgetInChild() {
  if (m_writer >= 0) ::close(m_writer);
  m_writer = -1;
}

int storageHeldOpen::release() {
  if (!m_opener.joinable()) return m_status;
  // Not a storage, for each read of it. A write may come just after the
  // storage's read has let go of the pipe: it then fails, without a signal.
  const auto pipeSignal = ::signal(SIGPIPE, SIG_IGN);
  for (int waited = 0; !m_done && waited < 2000; ++waited) {
    if (m_writer < 0) m_writer = ::open(m_current.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_writer >= 0) {
      static_cast<void>(::write(m_writer, "x\n", 2));
      ::close(m_writer);
      m_writer = -1;
    }
    ::usleep(10000);
  }
  ::signal(SIGPIPE, pipeSignal);
  if (m_writer >= 0) ::close(m_writer);
  m_writer = -1;
  m_opener.join();
  return m_status;
}

}  // namespace qlm::tests
