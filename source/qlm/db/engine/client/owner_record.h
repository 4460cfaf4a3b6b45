#ifndef QLM_DB_ENGINE_CLIENT_OWNER_RECORD_H
#define QLM_DB_ENGINE_CLIENT_OWNER_RECORD_H

// Which process owns a local store, written into its owner-lock file while
// it holds the lock. The lock belongs to the open file, so a copy of the
// owner's descriptor (in a child that has not let go of it yet) may hold it
// for a moment after the owner is gone; the record tells such a copy from
// an owner that still runs.

namespace qlm::db::engine::client {

// Writes this process as the owner into the lock file open at `fd`.
void recordOwner(int fd);
// Clears the record, when the owner lets go.
void clearOwner(int fd);
// Whether the lock file open at `fd` names an owner that still runs (a
// process that has ended but not yet been waited for, or that is ending,
// does not run: process_state.h).
bool recordedOwnerRuns(int fd);

}  // namespace qlm::db::engine::client

#endif
