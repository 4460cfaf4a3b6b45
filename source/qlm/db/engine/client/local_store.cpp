#include "qlm/db/engine/client/local_store.h"

#include "qlm/db/engine/client/local_path.h"
#include "qlm/db/protocol/nubo/engine_status.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace qlm::db::engine::client {
namespace {

namespace fs = std::filesystem;

namespace engineStatus = ::qlm::db::protocol::nubo::engineStatus;
constexpr std::int16_t statusIoError = engineStatus::ioError;
constexpr std::int16_t statusFileNotFound = engineStatus::fileNotFound;
constexpr std::int16_t statusFileLocked = engineStatus::fileLocked;

// A program may hold several local databases open, inside its own process
// memory: together they keep at most this much of their data cached (the
// server's default, an eighth of the machine, suits a process of its own).
// One large table can use it all, so that its hot reads find their blocks
// in memory instead of reading and unpacking them again.
constexpr std::size_t cacheBytesOfProcess = std::size_t(256) << 20;

// Stores of this process by directory. Weak: a store lives as long as a
// session uses it. An entry stays while its store closes, so that a new
// open of the directory waits for the close instead of finding its own
// process holding the lock.
std::mutex storesMutex;
std::condition_variable storeClosed;
std::map<std::string, std::weak_ptr<localStore>>& stores() {
  static auto* const single = new std::map<std::string, std::weak_ptr<localStore>>();
  return *single;
}

// The owner-lock descriptors of the open stores. A forked child gets copies
// that would hold the lock for as long as it lives (flock belongs to the
// open file, which parent and child now share), so the child closes them
// at once: ownership stays with the parent alone. The list's mutex is held
// across fork, so the child never finds it taken.
std::mutex lockFdsMutex;
std::vector<int>& lockFds() {
  static auto* const single = new std::vector<int>();
  return *single;
}

// Set once this process has begun to open a store: from then on it may
// hold the storage's threads, RocksDB's static environment (whose exit
// handler waits for its thread pools), and `storesMutex` for the whole of a
// storage's open. A child forked from then on, during that first open too,
// or after every store has been let go, has none of those threads.
std::atomic<bool> storageStarted{false};
// Set in such a child: it owns nothing and opens nothing (see
// localStore::inheritedByFork).
std::atomic<bool> forkedFromStorage{false};

void holdLockFdsForFork() { lockFdsMutex.lock(); }
void releaseLockFdsAfterFork() { lockFdsMutex.unlock(); }
// A child forked once the storage has started holds copies of it without
// the threads behind them: the exit handlers it inherited (RocksDB's among
// them) would wait for those threads for ever, or join threads it does not
// have. So it ends at exit with the exit status and its output flushed,
// skipping the handlers it inherited; handlers it registered itself have
// run by then.
void endForkedChild(int status, void*) {
  std::fflush(nullptr);
  ::_exit(status);
}

void letGoInChild() {
  if (storageStarted) {
    forkedFromStorage = true;
    ::on_exit(endForkedChild, nullptr);
  }
  for (const int fd : lockFds()) ::close(fd);
  lockFds().clear();
  lockFdsMutex.unlock();
}

void handleForks() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(holdLockFdsForFork, releaseLockFdsAfterFork, letGoInChild);
  });
}

// False when the descriptor was closed by a fork already.
bool forgetLockFd(int fd) {
  std::lock_guard<std::mutex> lock(lockFdsMutex);
  auto& fds = lockFds();
  const auto found = std::find(fds.begin(), fds.end(), fd);
  if (found == fds.end()) return false;
  fds.erase(found);
  return true;
}

// Takes the directory's owner lock. flock, not fcntl: fcntl locks belong to
// the process and would fall when any descriptor of the file closes (the
// storage keeps one of its own on its LOCK file). The descriptor is known
// to the fork handler from the moment it exists: a child forked at any
// later point, the storage's open (which may recover logs for long)
// included, lets go of its copy, which would otherwise hold the lock. The
// descriptor's release is `forgetLockFd` and a close.
std::int16_t lockStore(const fs::path& folder, int& fd) {
  const std::string name = (folder / "owner.lock").string();
  std::lock_guard<std::mutex> lock(lockFdsMutex);
  fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return statusIoError;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    fd = -1;
    return why == EWOULDBLOCK ? statusFileLocked : statusIoError;
  }
  lockFds().push_back(fd);
  return 0;
}

}  // namespace

bool localStore::inheritedByFork() { return forkedFromStorage; }

std::int16_t localStore::open(const std::string& directory, bool create,
                              std::shared_ptr<localStore>& out) {
  const fs::path folder = fs::path(directory) / localStoreFolder;
  handleForks();
  // Marked before `storesMutex` is taken (the storage's open below holds
  // it): a child forked while any thread of this process holds it knows
  // not to take it. A process that has never begun to open a store knows
  // none, so an open that would make nothing and finds no store answers
  // without it and leaves its children free to use stores of their own.
  std::error_code error;
  if (!create && !storageStarted && !fs::is_directory(folder, error)) return statusFileNotFound;
  storageStarted = true;
  std::unique_lock<std::mutex> lock(storesMutex);
  auto& known = stores();
  for (auto found = known.find(directory); found != known.end(); found = known.find(directory)) {
    out = found->second.lock();
    if (out) return 0;
    storeClosed.wait(lock);
  }
  if (!fs::is_directory(folder, error)) {
    if (!create) return statusFileNotFound;
    fs::create_directories(folder, error);
    if (error) return statusIoError;
  }
  int fd = -1;
  if (const std::int16_t status = lockStore(folder, fd)) return status;
  std::unique_ptr<core::engine> engine;
  try {
    core::options settings;
    settings.dataDirectory = (folder / "data").string();
    settings.cacheBytes = cacheBytesOfProcess;
    settings.shareCache = true;
    engine = std::make_unique<core::engine>(settings);
  } catch (const std::exception&) {
    if (forgetLockFd(fd)) ::close(fd);
    return statusIoError;
  }
  out.reset(new localStore(directory, fd, std::move(engine)), [](localStore* store) {
    const std::string directory = store->directory();
    delete store;
    std::lock_guard<std::mutex> lock(storesMutex);
    stores().erase(directory);
    storeClosed.notify_all();
  });
  known[directory] = out;
  return 0;
}

localStore::localStore(std::string directory, int lockFd, std::unique_ptr<core::engine> engine)
    : m_directory(std::move(directory)), m_lockFd(lockFd), m_engine(std::move(engine)) {}

namespace {

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool localStore::lost() const {
  if (m_lost) return true;
  m_checkedAt = steadyNanoseconds();
  struct stat lockFile {};
  if (::fstat(m_lockFd, &lockFile) != 0 || lockFile.st_nlink != 0) return false;
  m_lost = true;
  return true;
}

bool localStore::lostLately() const {
  constexpr std::int64_t checkStands = 1000 * 1000;
  if (m_lost) return true;
  if (steadyNanoseconds() - m_checkedAt < checkStands) return false;
  return lost();
}

localStore::~localStore() {
  // The data is closed before the lock falls: the next owner never sees
  // it half-written.
  m_engine.reset();
  if (forgetLockFd(m_lockFd)) ::close(m_lockFd);
}

}  // namespace qlm::db::engine::client
