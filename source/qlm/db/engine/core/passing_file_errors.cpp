/*
 * Wraps a RocksDB file system so that failures to create, reopen, reuse, rename or link a file
 * come back marked retryable. Each override forwards its call with the arguments unchanged and
 * sends the returned status through one shared helper, which may set the mark but never turns a
 * failure into a success. Operations not overridden here go straight to the wrapped file system.
 * The function at the end puts this wrapper over the base environment's files and returns an
 * environment that holds it.
 */
#include "qlm/db/engine/core/passing_file_errors.h"

#include <rocksdb/file_system.h>

namespace qlm::db::engine::core {

namespace {

class passingFileErrors : public rocksdb::FileSystemWrapper {
public:
  explicit passingFileErrors(const std::shared_ptr<rocksdb::FileSystem>& base)
      : FileSystemWrapper(base) {}
  const char* Name() const override { return "qlm.PassingFileErrors"; }

  rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    return passing(target()->NewWritableFile(name, options, result, debug));
  }
  rocksdb::IOStatus ReopenWritableFile(const std::string& name,
                                       const rocksdb::FileOptions& options,
                                       std::unique_ptr<rocksdb::FSWritableFile>* result,
                                       rocksdb::IODebugContext* debug) override {
    return passing(target()->ReopenWritableFile(name, options, result, debug));
  }
  rocksdb::IOStatus ReuseWritableFile(const std::string& name, const std::string& oldName,
                                      const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* result,
                                      rocksdb::IODebugContext* debug) override {
    return passing(target()->ReuseWritableFile(name, oldName, options, result, debug));
  }
  rocksdb::IOStatus NewRandomRWFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSRandomRWFile>* result,
                                    rocksdb::IODebugContext* debug) override {
    return passing(target()->NewRandomRWFile(name, options, result, debug));
  }
  rocksdb::IOStatus RenameFile(const std::string& from, const std::string& to,
                               const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
    return passing(target()->RenameFile(from, to, options, debug));
  }
  rocksdb::IOStatus LinkFile(const std::string& from, const std::string& to,
                             const rocksdb::IOOptions& options,
                             rocksdb::IODebugContext* debug) override {
    return passing(target()->LinkFile(from, to, options, debug));
  }

private:
  // A full disk keeps its own kind, which RocksDB already recovers from.
  static rocksdb::IOStatus passing(rocksdb::IOStatus status) {
    // Only the flag changes: code, subcode and message stay, so callers still see a failure.
    // Success and other codes pass through untouched. A permission error on a new log file, for
    // example, leaves here as a retryable IOError, while a no-space error, also an IOError, keeps
    // the flag it came with.
    if (status.IsIOError() && !status.IsNoSpace()) status.SetRetryable(true);
    return status;
  }
};

}  // namespace

std::shared_ptr<rocksdb::Env> withPassingFileErrors(const std::shared_ptr<rocksdb::Env>& base) {
  const std::shared_ptr<rocksdb::FileSystem> files =
      base ? base->GetFileSystem() : rocksdb::FileSystem::Default();
  // Only the files come from the base: threads and clock are those of RocksDB's default
  // environment.
  return std::shared_ptr<rocksdb::Env>(
      rocksdb::NewCompositeEnv(std::make_shared<passingFileErrors>(files)).release());
}

}  // namespace qlm::db::engine::core
