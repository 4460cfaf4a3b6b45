#ifndef QLM_TESTS_ENGINE_STORAGE_HELD_OPEN_H
#define QLM_TESTS_ENGINE_STORAGE_HELD_OPEN_H

// An open of a local database held inside its storage's open for as long
// as a test wants: the storage's CURRENT file is a named pipe, which the
// storage reads until something is written to it. The open runs on a
// thread of its own; what the pipe then gives is no storage, so the open
// fails and lets go of everything it took. One thread uses an object.

#include "engine_calls.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qlm::tests {

class storageHeldOpen {
public:
  // Starts the open of `directory`/a.dat (a directory whose store has not
  // been made) with client `slot`, and waits up to 20 s for the storage
  // to read the pipe.
  storageHeldOpen(const std::string& directory, std::uint16_t slot);
  ~storageHeldOpen();
  storageHeldOpen(const storageHeldOpen&) = delete;
  storageHeldOpen& operator=(const storageHeldOpen&) = delete;

  // Whether the storage is reading the pipe.
  bool held() const { return m_writer >= 0; }
  // In a child forked meanwhile: lets go of the pipe's end that the child
  // inherited, which would keep the storage's read from ending.
  void forgetInChild();
  // Feeds the pipe until the open has ended; the open's status.
  int release();

private:
  const std::string m_current;
  int m_writer = -1;
  client m_client;
  table m_table;
  std::atomic<int> m_status{-1};
  std::atomic<bool> m_done{false};
  std::thread m_opener;
};

}  // namespace qlm::tests

#endif
