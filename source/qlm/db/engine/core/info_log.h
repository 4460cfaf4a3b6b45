#ifndef QLM_DB_ENGINE_CORE_INFO_LOG_H
#define QLM_DB_ENGINE_CORE_INFO_LOG_H

// RocksDB's information log ("LOG" in the data directory), written by a
// logger of our own. RocksDB's own logger writes through its file writer,
// which ends the process on the first line after a failed write: on a full
// disk the very messages about the full disk would abort the server or the
// program that has a local database open. This one writes each line with
// one plain write and drops lines the disk has no room for; the log is a
// diagnosis aid, never something a commit depends on.
//
// The file is bounded: past `limitBytes` it moves to "LOG.old" (replacing
// the one before) and a new one begins. When the file cannot be opened,
// lines are dropped and the open is tried again at most once a second.
// Safe from several threads.

#include <cstddef>
#include <memory>
#include <string>

#include <rocksdb/env.h>

namespace qlm::db::engine::core {

std::shared_ptr<rocksdb::Logger> openInfoLog(const std::string& directory,
                                             std::size_t limitBytes = std::size_t(16) << 20);

}  // namespace qlm::db::engine::core

#endif
