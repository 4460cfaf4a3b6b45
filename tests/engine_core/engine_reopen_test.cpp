// The storage's way back from write errors, around its reopens: a reopen
// that keeps failing leaves the data folder as it found it, tries less and
// less often while the reason stays the same and tells each reason once in
// a while; a reopen that succeeds lets go of the logs it replayed, so that
// fault after fault the logs hold no more than one episode's writes.

#include <boost/test/unit_test.hpp>

#include "engine_fixture.h"
#include "faulty_logs.h"

#include "qlm/db/engine/core/open_leftovers.h"
#include "qlm/db/engine/core/reopen_backoff.h"
#include "qlm/db/engine/core/storage_health.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace enginetest;
namespace core = qlm::db::engine::core;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// "user.dat" with 500 records in the storage's logs, on storage files that
// fail on demand (faulty_logs.h), with reopens tried every few milliseconds
// and the storage's news kept.
struct reopeningStorage : engineFixture {
  std::shared_ptr<logFaults> faults = std::make_shared<logFaults>();
  std::uint32_t c = 0;
  std::int32_t nextId = 1;
  std::mutex newsMutex;
  std::vector<std::string> news;

  reopeningStorage() {
    storageEnv = faultyLogs::environment(faults);
    storageReopen.look = milliseconds(2);
    storageReopen.firstRetry = milliseconds(2);
    storageReopen.longestRetry = milliseconds(16);
    storageNews = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(newsMutex);
      news.push_back(line);
    };
    restart();
    c = createUserFile();
    BOOST_REQUIRE(c != 0);
    insertSome(500);
  }
  void insertSome(int records) {
    for (int i = 0; i < records; ++i)
      BOOST_REQUIRE(call(opInsert, 0, c, userRecord(nextId++, "written")).status == 0);
  }
  // A write meets a log that refuses appends.
  void writeError() {
    faults->failing = true;
    BOOST_TEST(call(opInsert, 0, c, userRecord(nextId, "refused")).status == 2);
  }
  // Writes are taken again, within 30 s.
  bool takesWrites() {
    const auto taken = [&] { return call(opInsert, 0, c, userRecord(nextId, "back")).status == 0; };
    if (!within(std::chrono::seconds(30), taken)) return false;
    ++nextId;
    return true;
  }
  std::string folder() const { return directory.path() + "/data"; }
  std::size_t newsContaining(const std::string& text) {
    std::lock_guard<std::mutex> lock(newsMutex);
    std::size_t lines = 0;
    for (const std::string& line : news) lines += line.find(text) != std::string::npos;
    return lines;
  }
};

// Every file of a folder and its size; the information log's size counts
// for nothing (it grows by what each open writes, within its own bound).
std::map<std::string, std::uintmax_t> filesOf(const std::string& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    files[name] = name.rfind("LOG", 0) == 0 ? 0 : fs::file_size(entry.path());
  }
  return files;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(engine_reopen)

BOOST_AUTO_TEST_CASE(reasons_are_compared_without_their_figures) {
  const struct {
    const char* reason;
    const char* shape;
  } cases[] = {
      {"IO error: While rename: /d/000123.dbtmp to /d/CURRENT: Operation not permitted",
       "IO error: While rename: /d/#.dbtmp to /d/CURRENT: Operation not permitted"},
      {"no room: 12.5 MB free, up to 140.0 MB needed", "no room: # MB free, up to # MB needed"},
      {"ends with a point 7.", "ends with a point #."},
      {"", ""},
  };
  for (const auto& each : cases) BOOST_TEST(core::reasonShape(each.reason) == each.shape);
}

BOOST_AUTO_TEST_CASE(the_same_reason_doubles_the_wait_up_to_the_longest_and_is_told_seldom) {
  core::reopenPacing pacing;
  pacing.firstRetry = milliseconds(2000);
  pacing.longestRetry = milliseconds(60000);
  pacing.reportEvery = milliseconds(10000);
  core::reopenBackoff backoff(pacing);
  const auto start = core::reopenBackoff::clock::now();
  // A failure `at` ms after the start: the wait that follows, and whether
  // it is told.
  const struct {
    int at;
    const char* reason;
    int wait;
    bool told;
  } failures[] = {
      {0, "open: /d/000010.dbtmp refused", 2000, true},
      {2000, "open: /d/000012.dbtmp refused", 4000, false},
      {6000, "open: /d/000014.dbtmp refused", 8000, false},
      {14000, "open: /d/000016.dbtmp refused", 16000, true},
      {30000, "open: /d/000018.dbtmp refused", 32000, true},
      {62000, "open: /d/000020.dbtmp refused", 60000, true},
      {122000, "open: /d/000022.dbtmp refused", 60000, true},
      {122500, "no room: 3.0 MB free", 2000, true},  // a new reason: at once
      {124500, "no room: 2.5 MB free", 4000, false},
  };
  for (const auto& failure : failures) {
    BOOST_TEST_CONTEXT("failure at " << failure.at << " ms") {
      const auto now = start + milliseconds(failure.at);
      BOOST_TEST(backoff.failed(failure.reason, now) == failure.told);
      BOOST_TEST(backoff.delay().count() == failure.wait);
      BOOST_TEST(!backoff.due(now + milliseconds(failure.wait - 1)));
      BOOST_TEST(backoff.due(now + milliseconds(failure.wait)));
    }
  }
  backoff.succeeded();
  BOOST_TEST(backoff.due(start));
  BOOST_TEST(backoff.failed("open: /d/000030.dbtmp refused", start + milliseconds(130000)));
  BOOST_TEST(backoff.delay().count() == 2000);
}

BOOST_AUTO_TEST_CASE(only_the_files_rocksdb_makes_are_ever_removed) {
  for (const char* name : {"000012.sst", "000013.log", "000001.blob", "000014.dbtmp",
                           "MANIFEST-000015", "OPTIONS-000016", "OPTIONS-000016.dbtmp"})
    BOOST_TEST(core::openLeftovers::isDatabaseFile(name), name);
  for (const char* name : {"CURRENT", "LOCK", "IDENTITY", "LOG", "LOG.old.1", "REOPEN-PROBE",
                           "local-socket", "t.dat", "12.sst.bak", ".sst", "MANIFEST-", "x1.log"})
    BOOST_TEST(!core::openLeftovers::isDatabaseFile(name), name);
}

// Twenty reopens that fail, before they have made their new log, or once
// the logs are replayed and a new manifest is written but `CURRENT` cannot
// name it: the folder holds what it held before the first (the information
// log aside), the failure is told once, and the storage comes back with
// every record once the fault is gone.
BOOST_AUTO_TEST_CASE(twenty_failed_reopens_leave_the_data_folder_as_they_found_it) {
  const struct {
    const char* name;
    bool refuseCurrent;
  } faultsOf[] = {{"no new log", false}, {"no new CURRENT", true}};
  for (const auto& each : faultsOf) {
    BOOST_TEST_CONTEXT(each.name) {
      reopeningStorage storage;
      const auto before = filesOf(storage.folder());
      storage.faults->refuseCurrent = each.refuseCurrent;
      storage.writeError();
      storage.faults->failing = !each.refuseCurrent;
      BOOST_TEST_REQUIRE(
          within(std::chrono::seconds(30), [&] { return storage.faults->refusedOpens >= 21; }));
      // Stopped between two tries: the engine waits for one under way.
      storage.session.reset();
      storage.engine.reset();
      BOOST_TEST(filesOf(storage.folder()) == before);
      BOOST_TEST(storage.newsContaining("did not reopen") == 1u);

      storage.faults->refuseCurrent = false;
      storage.faults->failing = false;
      storage.restart();
      storage.c = storage.open("user.dat");
      BOOST_TEST(little32(storage.call(opStat, 0, storage.c, "", 4096).data, 6) == 500u);
      BOOST_TEST(storage.takesWrites());
    }
  }
}

// Ten write errors, each after a few hundred records and followed by a
// reopen: the logs after each reopen hold less than one episode's writes,
// and at each error no more than one episode's and a little.
BOOST_FIXTURE_TEST_CASE(reopens_let_the_logs_they_replayed_go, reopeningStorage) {
  const std::uint64_t episode = core::storageHealth::logBytes(folder());
  BOOST_TEST_REQUIRE(episode > 0u);
  for (int cycle = 0; cycle < 10; ++cycle) {
    BOOST_TEST_CONTEXT("cycle " << cycle) {
      writeError();
      BOOST_TEST(core::storageHealth::logBytes(folder()) < episode * 3 / 2);
      faults->failing = false;
      BOOST_TEST_REQUIRE(takesWrites());
      BOOST_TEST(core::storageHealth::logBytes(folder()) < episode / 2);
      insertSome(500);
    }
  }
  BOOST_TEST(little32(call(opStat, 0, c, "", 4096).data, 6) == static_cast<std::uint32_t>(nextId - 1));
}

BOOST_AUTO_TEST_SUITE_END()
