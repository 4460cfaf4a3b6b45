#ifndef QLM_DB_ENGINE_CORE_PASSING_FILE_ERRORS_H
#define QLM_DB_ENGINE_CORE_PASSING_FILE_ERRORS_H

// The storage's files, on a file system whose failures to make or rename a
// file are marked as passing (RocksDB's "retryable").
//
// A data folder where no file may be made for a while (made immutable, its
// permissions changed, its file system remounted read-only) fails the new
// log or table file RocksDB makes, and RocksDB takes such a failure for one
// it can never recover from: the storage would refuse writes until the
// program restarted, long after the folder is writable again. Marked as
// passing, the failure stops writes just the same, and a resume brings them
// back once the folder takes files again (storage_health.h). Failures of
// files already open, reads and a full disk are left as they are.

#include <memory>

#include <rocksdb/env.h>

namespace qlm::db::engine::core {

// An environment over `base`'s files (null: the machine's) with such a file
// system.
std::shared_ptr<rocksdb::Env> withPassingFileErrors(const std::shared_ptr<rocksdb::Env>& base);

}  // namespace qlm::db::engine::core

#endif
