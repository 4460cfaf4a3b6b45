// A disk that runs full, under the server and under a program with a local
// database open: writes are refused with a status, reads go on, nothing
// aborts, SIGTERM stops the server cleanly, a start on the still-full disk
// fails cleanly, and once space is freed every acknowledged record is there
// and the database takes writes again without a restart.
// The disk is a small tmpfs the test mounts; where it may not mount one
// (not root), the case says so and checks nothing.

#define BOOST_TEST_MODULE engine_full_disk
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"
#include "small_disk.h"

#include "qlm/db/engine/protocol/wire.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

using namespace qlm::tests;
namespace wire = qlm::db::engine::protocol;
namespace fs = boost::filesystem;

namespace {

// Fills `t` until the disk refuses, then goes on writing for a while (bulk
// and single inserts, reads in between); returns the number of records
// acknowledged, with ids 1 to that number.
std::int32_t fillUntilRefusedAndBeyond(table& t) {
  std::int32_t acknowledged = 0;
  int refusals = 0;
  for (int attempt = 0; attempt < 4000 && refusals < 60; ++attempt) {
    std::int16_t status = 0;
    if (attempt % 3 == 2 && refusals > 0) {
      status = t.insert(makeRecord(acknowledged + 1, "single"));
      if (status == 0) ++acknowledged;
    } else {
      std::vector<testRecord> records;
      for (int i = 1; i <= 1000; ++i) records.push_back(makeRecord(acknowledged + i, "filling"));
      std::uint16_t inserted = 0;
      status = t.bulkInsert(records, inserted);
      if (status == 0) acknowledged += inserted;
    }
    if (status != 0) {
      ++refusals;
      BOOST_TEST_REQUIRE(status != wire::statusConnectionLost);
      BOOST_TEST_REQUIRE(t.read(5, 1) == 0);  // reads go on
    }
  }
  BOOST_TEST_MESSAGE(acknowledged << " records acknowledged, " << refusals << " writes refused");
  BOOST_TEST(refusals > 0);
  return acknowledged;
}

// Inserts record `id` again and again until it is taken, for up to 30 s.
std::int16_t insertOnceThereIsRoom(table& t, std::int32_t id) {
  std::int16_t status = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((status = t.insert(makeRecord(id, "after"))) != 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return status;
}

void checkEveryRecord(table& t, std::int32_t acknowledged) {
  BOOST_TEST(t.count() == static_cast<std::uint32_t>(acknowledged));
  std::int32_t missing = 0;
  for (std::int32_t id = 1; id <= acknowledged; ++id)
    if (t.read(5, id) != 0) ++missing;
  BOOST_TEST(missing == 0);
}

}  // namespace

// The same fill through a server and on a local directory: the process
// that holds the data stays up and answers every write, and once space is
// freed the same open table takes writes again. A program that let go of
// its local database while the disk was full opens it again once there is
// room.
BOOST_AUTO_TEST_CASE(a_disk_filled_and_freed_again_loses_nothing_and_needs_no_restart) {
  struct scenario {
    const char* name;
    bool local;
    bool closedWhileFull;
  };
  const scenario scenarios[] = {
      {"local directory, kept open", true, false},
      {"local directory, closed while full", true, true},
      {"server", false, false},
  };
  std::uint16_t slot = 10;
  for (const scenario& run : scenarios) {
    BOOST_TEST_CONTEXT(run.name) {
      smallDisk disk(32);
      if (!disk.mounted()) {
        BOOST_TEST_MESSAGE("cannot mount a small file system here: nothing checked");
        return;
      }
      std::ofstream(disk.path("ballast")) << std::string(12 << 20, 'b');
      std::unique_ptr<serverProcess> server;
      if (!run.local)
        server = std::make_unique<serverProcess>(std::vector<std::string>{}, 0, disk.path("data"));
      const std::string uri =
          run.local ? disk.path("data") + "/t.dat" : server->uri("full?dbfile=t.dat");
      client c(++slot);
      table t(c);
      BOOST_REQUIRE_EQUAL(t.createAndOpen(uri), 0);

      const std::int32_t acknowledged = fillUntilRefusedAndBeyond(t);
      if (run.closedWhileFull) {
        BOOST_TEST(t.close() == 0);
        BOOST_TEST(c.call(25) == 0);
      }
      if (run.closedWhileFull) {
        // Two thirds of the ballast are room enough to recover logs of
        // twice that size.
        std::ofstream(disk.path("ballast")).close();
        std::ofstream(disk.path("ballast")) << std::string(4 << 20, 'b');
        BOOST_REQUIRE_EQUAL(t.open(uri), 0);
      }
      fs::remove(disk.path("ballast"));
      BOOST_TEST_REQUIRE(insertOnceThereIsRoom(t, acknowledged + 1) == 0);
      checkEveryRecord(t, acknowledged + 1);

      // Closed and opened again in the same process.
      BOOST_TEST(t.close() == 0);
      BOOST_TEST(c.call(25) == 0);
      table u(c);
      BOOST_REQUIRE_EQUAL(u.open(uri), 0);
      checkEveryRecord(u, acknowledged + 1);
      BOOST_TEST(u.close() == 0);
      BOOST_TEST(c.call(25) == 0);
      if (server) BOOST_TEST(server->stopWithin(15000) == 0);
    }
  }
}

BOOST_AUTO_TEST_CASE(a_full_disk_refuses_writes_and_the_server_stops_and_starts_cleanly) {
  smallDisk disk(32);
  if (!disk.mounted()) {
    BOOST_TEST_MESSAGE("cannot mount a small file system here: nothing checked");
    return;
  }
  // Room to free later.
  std::ofstream(disk.path("ballast")) << std::string(16 << 20, 'b');

  serverProcess server({}, 0, disk.path("data"));
  const std::string uri = server.uri("full?dbfile=t.dat");
  client c(1);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(uri) == 0);

  std::uint32_t acknowledged = 0;
  std::int16_t status = 0;
  for (int batch = 0; batch < 2000 && status == 0; ++batch) {
    std::vector<testRecord> records;
    for (int i = 0; i < 1000; ++i)
      records.push_back(makeRecord(static_cast<std::int32_t>(acknowledged + i + 1), "filling"));
    std::uint16_t inserted = 0;
    status = t.bulkInsert(records, inserted);
    if (status == 0) acknowledged += inserted;
  }
  BOOST_TEST_MESSAGE("refused after " << acknowledged << " records with " << status);
  BOOST_TEST(status != 0);
  BOOST_TEST(status != wire::statusConnectionLost);
  BOOST_TEST(t.read(5, 1) == 0);
  BOOST_TEST(t.read(5, static_cast<std::int32_t>(acknowledged)) == 0);

  BOOST_TEST(server.stopWithin(15000) == 0);
  // The refusal says where and how much room recovery takes.
  std::string refusal;
  BOOST_TEST(serverProcess::runToEnd({"--datadir", disk.path("data"), "--port", "0"}, refusal) ==
             1);
  BOOST_TEST(refusal.find("cannot open data directory " + disk.path("data") +
                          ": no room on its disk to recover its logs: ") != std::string::npos,
             refusal);
  BOOST_TEST(refusal.find(" MB needed") != std::string::npos, refusal);

  // Half the ballast is room enough to recover logs twice its size: what
  // recovery writes is far less than the logs themselves.
  std::ofstream(disk.path("ballast")).close();
  std::ofstream(disk.path("ballast")) << std::string(8 << 20, 'b');
  server.restart();
  BOOST_TEST(server.stopWithin(15000) == 0);

  fs::remove(disk.path("ballast"));
  server.restart();
  client again(2);
  table u(again);
  BOOST_REQUIRE_EQUAL(u.open(server.uri("full?dbfile=t.dat")), 0);
  BOOST_TEST(u.count() == acknowledged);
  BOOST_TEST(u.read(5, static_cast<std::int32_t>(acknowledged)) == 0);
  BOOST_TEST(u.insert(makeRecord(static_cast<std::int32_t>(acknowledged + 1), "after")) == 0);
  BOOST_TEST(u.close() == 0);
  BOOST_TEST(server.stopWithin(15000) == 0);
}
