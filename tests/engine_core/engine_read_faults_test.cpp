// Read errors of the storage reach the caller as a status. An extended read
// whose record fetch fails answers 2 instead of leaving rows out (a missing
// row reads as a record that is not there), and an engine whose catalogue
// cannot be read refuses to start instead of starting from what it could
// read (record ids would start again below records still stored).
//
// The storage's files are wrapped so that their reads fail on demand:
// batched reads (what fetching many records at once uses), or every read
// once the storage has finished opening (the options file is the last
// thing an open writes).

#include <boost/test/unit_test.hpp>

#include "engine_fixture.h"

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

struct readFaults {
  std::atomic<bool> failBatches{false};
  std::atomic<bool> failAllOnceOpen{false};
  std::atomic<bool> open{false};
  bool failAll() const { return failAllOnceOpen && open; }
};

rocksdb::IOStatus injected() { return rocksdb::IOStatus::IOError("injected read failure"); }

class faultyFile : public rocksdb::FSRandomAccessFileOwnerWrapper {
public:
  faultyFile(std::unique_ptr<rocksdb::FSRandomAccessFile> file, std::shared_ptr<readFaults> faults)
      : FSRandomAccessFileOwnerWrapper(std::move(file)), m_faults(std::move(faults)) {}
  rocksdb::IOStatus Read(uint64_t offset, size_t n, const rocksdb::IOOptions& options,
                         rocksdb::Slice* result, char* scratch,
                         rocksdb::IODebugContext* debug) const override {
    if (m_faults->failAll()) return injected();
    return FSRandomAccessFileOwnerWrapper::Read(offset, n, options, result, scratch, debug);
  }
  rocksdb::IOStatus MultiRead(rocksdb::FSReadRequest* requests, size_t count,
                              const rocksdb::IOOptions& options,
                              rocksdb::IODebugContext* debug) override {
    if (m_faults->failAll() || m_faults->failBatches) {
      for (size_t i = 0; i < count; ++i) requests[i].status = injected();
      return injected();
    }
    return FSRandomAccessFileOwnerWrapper::MultiRead(requests, count, options, debug);
  }

private:
  std::shared_ptr<readFaults> m_faults;
};

class faultyFileSystem : public rocksdb::FileSystemWrapper {
public:
  explicit faultyFileSystem(std::shared_ptr<readFaults> faults)
      : FileSystemWrapper(rocksdb::FileSystem::Default()), m_faults(std::move(faults)) {}
  const char* Name() const override { return "faultyFileSystem"; }
  rocksdb::IOStatus NewRandomAccessFile(const std::string& name,
                                        const rocksdb::FileOptions& options,
                                        std::unique_ptr<rocksdb::FSRandomAccessFile>* file,
                                        rocksdb::IODebugContext* debug) override {
    const rocksdb::IOStatus status = target()->NewRandomAccessFile(name, options, file, debug);
    if (status.ok()) file->reset(new faultyFile(std::move(*file), m_faults));
    return status;
  }
  rocksdb::IOStatus RenameFile(const std::string& from, const std::string& to,
                               const rocksdb::IOOptions& options,
                               rocksdb::IODebugContext* debug) override {
    const rocksdb::IOStatus status = target()->RenameFile(from, to, options, debug);
    if (to.find("/OPTIONS-") != std::string::npos) m_faults->open = true;
    return status;
  }

private:
  std::shared_ptr<readFaults> m_faults;
};

struct faultyStorage : engineFixture {
  std::shared_ptr<readFaults> faults = std::make_shared<readFaults>();
  faultyStorage() {
    storageEnv.reset(rocksdb::NewCompositeEnv(std::make_shared<faultyFileSystem>(faults)).release());
    restart();
  }
  // Fills "user.dat" and restarts, so that the records are read from the
  // storage's files, not from memory.
  std::uint32_t fill(int records) {
    std::uint32_t c = createUserFile();
    BOOST_REQUIRE(c != 0);
    std::vector<std::string> batch;
    // Ids in a scattered order: walked by id, the records (stored in the
    // order they came) are far apart and fetched many at once.
    for (int n = 1; n <= records; ++n) {
      const int id = static_cast<int>((std::int64_t(n) * 7919) % records) + 1;
      batch.push_back(userRecord(id, std::to_string(id)));
      if (batch.size() == 1000 || n == records) {
        BOOST_REQUIRE(call(opBulkInsert, 0, c, bulkBuffer(batch), 4096).status == 0);
        batch.clear();
      }
    }
    restart();
    return open("user.dat");
  }
};

// An extended read ("EG", no terms, all fields) of up to `rows` rows.
std::string allFields(std::uint16_t rows) {
  std::string r(2, '\0');
  r += "EG";
  const std::uint16_t values[] = {1, 0, rows, 1, 45, 0};  // reject, terms, rows, fields, length, offset
  for (std::uint16_t v : values) r.append(reinterpret_cast<const char*>(&v), 2);
  const auto length = static_cast<std::uint16_t>(r.size());
  r.replace(0, 2, reinterpret_cast<const char*>(&length), 2);
  return r;
}

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_read_faults, faultyStorage)

BOOST_AUTO_TEST_CASE(an_extended_read_whose_records_cannot_be_read_answers_2) {
  const std::uint32_t c = fill(20000);
  BOOST_REQUIRE(call(opGetFirst, 0, c, "", 4096).status == 0);
  faults->failBatches = true;
  const reply failed = call(36, 0, c, allFields(1000), 60000);
  BOOST_TEST(failed.status == 2);
  faults->failBatches = false;
  const reply read = call(36, 0, c, allFields(1000), 60000);
  BOOST_TEST(read.status == 0);
}

BOOST_AUTO_TEST_CASE(an_engine_whose_catalogue_cannot_be_read_does_not_start) {
  fill(100);
  session.reset();
  faults->failAllOnceOpen = true;
  faults->open = false;
  BOOST_CHECK_THROW(restart(), std::runtime_error);
  faults->failAllOnceOpen = false;
  restart();
  const std::uint32_t c = open("user.dat");
  BOOST_TEST(call(opInsert, 0, c, userRecord(1000, "next"), 4096).status == 0);
  const reply position = call(opGetPosition, 0, c, "", 4);
  BOOST_TEST(position.status == 0);
  BOOST_TEST(little32(position.data) == 101u);  // record ids go on above the stored ones
}

BOOST_AUTO_TEST_SUITE_END()
