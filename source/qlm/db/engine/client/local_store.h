#ifndef QLM_DB_ENGINE_CLIENT_LOCAL_STORE_H
#define QLM_DB_ENGINE_CLIENT_LOCAL_STORE_H

// The store of one local database directory: the engine core, as the
// server runs it, over a RocksDB folder inside the directory. One store per
// directory for the whole process, opened on first use and shared by every
// client id; it closes when the last session on it ends.
//
// One process at a time owns a directory: a lock file next to the data says
// which. Another process gets the file-locked status, never a second writer
// on the data. (A server is how several processes share one database.) A
// child forked once the process has begun to open a store (during that
// open, while stores are open, or after all have closed) owns nothing: it
// lets go of its copies of the locks at once, uses and opens no store, and
// ends at exit without the exit handlers it inherited (see
// local_store.cpp).
//
// `open` is safe from any thread; the store's engine is safe for concurrent
// sessions.

#include "qlm/db/engine/core/engine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qlm::db::engine::client {

class localStore {
public:
  // The store of `directory` (absolute, as parseLocal* gives it), opened
  // when this process has none. Without `create`, a directory that holds
  // no store gives 12 and nothing is made; with it, the directory and the
  // store are made when missing. 85 when another process that still runs
  // owns the store (the lock held by an owner that is ending, or by a copy
  // of a gone owner's descriptor, is waited for, up to 2 s); 2 when it
  // cannot be opened.
  static std::int16_t open(const std::string& directory, bool create,
                           std::shared_ptr<localStore>& out);
  // Whether this process is such a child. Then it must neither open a
  // store nor touch the stores it inherited: their locks and threads are
  // the parent's, and so may be the mutex `open` takes.
  static bool inheritedByFork();

  ~localStore();
  localStore(const localStore&) = delete;
  localStore& operator=(const localStore&) = delete;

  const std::string& directory() const { return m_directory; }
  // Whether the store's folder was removed under this process (its owner
  // lock file is gone): whatever the store would still acknowledge would be
  // lost, and another process may own a new store there by now. A system
  // call each time.
  bool lost() const;
  // The same for a call that acknowledges nothing, such as a read: a check
  // made within the last millisecond answers for it, so that a run of reads
  // pays for one check per millisecond instead of one each (the check cost
  // a fifth of a keyed read). A store once found lost stays lost.
  bool lostLately() const;
  core::engine& engine() { return *m_engine; }

private:
  localStore(std::string directory, int lockFd, std::unique_ptr<core::engine> engine);

  const std::string m_directory;
  const int m_lockFd;
  std::unique_ptr<core::engine> m_engine;
  // Of the last check: when (steady clock, in nanoseconds), and whether it
  // found the store lost.
  mutable std::atomic<std::int64_t> m_checkedAt{0};
  mutable std::atomic<bool> m_lost{false};
};

}  // namespace qlm::db::engine::client

#endif
