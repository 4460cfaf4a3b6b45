#ifndef QLM_DB_ENGINE_CORE_PASSING_FILE_ERRORS_H
#define QLM_DB_ENGINE_CORE_PASSING_FILE_ERRORS_H

// The storage's files, on a file system whose failures to make or rename a
// file are marked as passing (RocksDB's "retryable").
//
// A data folder where no file may be made for a while (made immutable, its
// permissions changed, its file system remounted read-only) fails the new
// log or table file RocksDB makes, and RocksDB takes such a failure for a
// fatal one. Marked as passing, it stops writes all the same and is
// reported like any other write error, and the storage comes back by
// reopening once the folder takes files again (storage_health.h). Failures
// of files already open, reads and a full disk are left as they are.

#include <memory>

#include <rocksdb/env.h>

namespace qlm::db::engine::core {

// An environment over `base`'s files (null: the machine's) with such a file
// system.
std::shared_ptr<rocksdb::Env> withPassingFileErrors(const std::shared_ptr<rocksdb::Env>& base);

}  // namespace qlm::db::engine::core

#endif
