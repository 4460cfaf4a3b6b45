#ifndef QLM_TESTS_ENGINE_CORE_FAULTY_LOGS_H
#define QLM_TESTS_ENGINE_CORE_FAULTY_LOGS_H

// The storage's files, wrapped so that on demand appends to its logs fail
// and no new log can be made (so that a reopen fails as well), or `CURRENT`
// cannot be replaced (so that a reopen fails once it has replayed the logs
// and written their records into a new table file and a new manifest).
// Header-only.

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <memory>
#include <string>

namespace enginetest {

struct logFaults {
  std::atomic<bool> failing{false};
  std::atomic<bool> refuseCurrent{false};
  std::atomic<int> appendsWhileFailing{0};
  // New logs and new `CURRENT` files refused: one per open that failed.
  std::atomic<int> refusedOpens{0};
};

class faultyLog : public rocksdb::FSWritableFileOwnerWrapper {
public:
  faultyLog(std::unique_ptr<rocksdb::FSWritableFile> file, std::shared_ptr<logFaults> faults)
      : FSWritableFileOwnerWrapper(std::move(file)), m_faults(std::move(faults)) {}
  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                           rocksdb::IODebugContext* debug) override {
    if (refused()) return injected();
    return FSWritableFileOwnerWrapper::Append(data, options, debug);
  }
  rocksdb::IOStatus Append(const rocksdb::Slice& data, const rocksdb::IOOptions& options,
                           const rocksdb::DataVerificationInfo& info,
                           rocksdb::IODebugContext* debug) override {
    if (refused()) return injected();
    return FSWritableFileOwnerWrapper::Append(data, options, info, debug);
  }

  static rocksdb::IOStatus injected() {
    return rocksdb::IOStatus::NoSpace("injected log failure");
  }

private:
  // Whether this append fails; counts those that do.
  bool refused() {
    if (!m_faults->failing) return false;
    ++m_faults->appendsWhileFailing;
    return true;
  }

  std::shared_ptr<logFaults> m_faults;
};

class faultyLogs : public rocksdb::FileSystemWrapper {
public:
  explicit faultyLogs(std::shared_ptr<logFaults> faults)
      : FileSystemWrapper(rocksdb::FileSystem::Default()), m_faults(std::move(faults)) {}
  const char* Name() const override { return "faultyLogs"; }

  // An environment over these files, for the engine's options.
  static std::shared_ptr<rocksdb::Env> environment(std::shared_ptr<logFaults> faults) {
    return std::shared_ptr<rocksdb::Env>(
        rocksdb::NewCompositeEnv(std::make_shared<faultyLogs>(std::move(faults))).release());
  }

  rocksdb::IOStatus NewWritableFile(const std::string& name, const rocksdb::FileOptions& options,
                                    std::unique_ptr<rocksdb::FSWritableFile>* file,
                                    rocksdb::IODebugContext* debug) override {
    if (!endsWith(name, ".log")) return target()->NewWritableFile(name, options, file, debug);
    if (m_faults->failing) {
      ++m_faults->refusedOpens;
      return faultyLog::injected();
    }
    const rocksdb::IOStatus status = target()->NewWritableFile(name, options, file, debug);
    if (status.ok()) file->reset(new faultyLog(std::move(*file), m_faults));
    return status;
  }
  rocksdb::IOStatus ReuseWritableFile(const std::string& name, const std::string& old,
                                      const rocksdb::FileOptions& options,
                                      std::unique_ptr<rocksdb::FSWritableFile>* file,
                                      rocksdb::IODebugContext* debug) override {
    if (m_faults->failing && endsWith(name, ".log")) return faultyLog::injected();
    return target()->ReuseWritableFile(name, old, options, file, debug);
  }
  rocksdb::IOStatus RenameFile(const std::string& from, const std::string& to,
                               const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
    if (m_faults->refuseCurrent && endsWith(to, "/CURRENT")) {
      ++m_faults->refusedOpens;
      return rocksdb::IOStatus::IOError("injected: " + to + " cannot be replaced by " + from);
    }
    return target()->RenameFile(from, to, options, debug);
  }

private:
  static bool endsWith(const std::string& name, const std::string& tail) {
    return name.size() > tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  }

  std::shared_ptr<logFaults> m_faults;
};

}  // namespace enginetest

#endif
