#ifndef QLM_DB_ENGINE_CLIENT_PROCESS_STATE_H
#define QLM_DB_ENGINE_CLIENT_PROCESS_STATE_H

// Whether another process of this machine still runs, as the owner lock of a
// local store needs to know it: a process that has ended (not yet waited
// for) or is ending does not. One that is ending still holds its files for
// a moment, while the kernel tears it down; a process killed with SIGKILL
// is ending from the moment the signal is sent, before it is even scheduled
// again. Read from /proc; plain functions, safe from any thread.

#include <string>

namespace qlm::db::engine::client {

// Whether process `pid` exists and neither has ended nor is ending. A
// process whose state cannot be read counts as running.
bool processRuns(long pid);

// From the text of /proc/PID/stat: whether it shows a process that has
// ended (state Z or X) or is tearing down (PF_EXITING in its flags). False
// for text it cannot read.
bool statShowsEnding(const std::string& stat);
// From the text of /proc/PID/status: whether SIGKILL is pending for the
// process or its thread.
bool statusShowsKillPending(const std::string& status);

}  // namespace qlm::db::engine::client

#endif
