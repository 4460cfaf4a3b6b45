#include "qlm/db/engine/client/local_store.h"

#include "qlm/db/engine/client/local_path.h"
#include "qlm/db/engine/client/owner_record.h"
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
#include <thread>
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

// How long an open waits for the owner lock while no running process owns
// the store: the lock is then held by an owner that the kernel is still
// tearing down (killed, or exiting: it lets go of its files last, after its
// memory), or by a copy of a gone owner's descriptor, which a child the
// owner started keeps until it has let go of it (a child spawned or forked
// without the fork handlers holds it until it runs its program or ends).
// Either is a moment.
constexpr auto lingeringCopyWait = std::chrono::seconds(2);
constexpr auto lingeringCopyLook = std::chrono::milliseconds(10);

// One try at the owner lock: 0 with the descriptor listed and this process
// recorded as the owner; 85 while it is held, `ownerRuns` saying whether
// by a running owner; 2 when the file cannot be opened. Under the fork
// handler's mutex, so that no fork falls between the open and the listing.
std::int16_t tryLockStore(const std::string& name, int& fd, bool& ownerRuns) {
  std::lock_guard<std::mutex> lock(lockFdsMutex);
  fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return statusIoError;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ownerRuns = why == EWOULDBLOCK && recordedOwnerRuns(fd);
    ::close(fd);
    fd = -1;
    return why == EWOULDBLOCK ? statusFileLocked : statusIoError;
  }
  recordOwner(fd);
  lockFds().push_back(fd);
  return 0;
}

// Takes the directory's owner lock. flock, not fcntl: fcntl locks belong to
// the process and would fall when any descriptor of the file closes (the
// storage keeps one of its own on its LOCK file). The descriptor is known
// to the fork handler from the moment it exists: a child forked at any
// later point, the storage's open (which may recover logs for long)
// included, lets go of its copy, which would otherwise hold the lock. A
// running owner gets 85 at once; a lock held while the recorded owner has
// ended or is ending is waited for, briefly. The descriptor's release is `unlockStore`.
std::int16_t lockStore(const fs::path& folder, int& fd) {
  const std::string name = (folder / "owner.lock").string();
  const auto giveUp = std::chrono::steady_clock::now() + lingeringCopyWait;
  for (;;) {
    bool ownerRuns = false;
    const std::int16_t status = tryLockStore(name, fd, ownerRuns);
    if (status != statusFileLocked || ownerRuns || std::chrono::steady_clock::now() >= giveUp)
      return status;
    std::this_thread::sleep_for(lingeringCopyLook);
  }
}

// Lets go of the owner lock. The descriptor leaves the fork handler's list
// and closes under its mutex: a child forked in between would keep a copy
// that nobody closes, and with it the lock, for as long as it lives. Nothing
// when a fork has closed it already.
void unlockStore(int fd) {
  std::lock_guard<std::mutex> lock(lockFdsMutex);
  auto& fds = lockFds();
  const auto found = std::find(fds.begin(), fds.end(), fd);
  if (found == fds.end()) return;
  fds.erase(found);
  clearOwner(fd);
  ::close(fd);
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
    unlockStore(fd);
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
  unlockStore(m_lockFd);
}

}  // namespace qlm::db::engine::client
