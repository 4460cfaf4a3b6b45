// A busy file whose disk runs full, or whose data folder turns read-only
// for a moment, through a server and on a local directory: no call waits
// on the storage's recovery, reads answer throughout, writes are refused
// with 2 at once and come back without a restart once the disk takes them
// again, SIGTERM stops the server while the disk is full, and every
// acknowledged write is there after. The disk is a small tmpfs the test
// mounts; where it may not mount one (not root), the case says so and
// checks nothing.

#define BOOST_TEST_MODULE engine_disk_trouble
#include <boost/test/unit_test.hpp>

#include "busy_file.h"
#include "engine_calls.h"
#include "forced_reopen.h"
#include "server_process.h"
#include "small_disk.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qlm::tests;
namespace fs = boost::filesystem;
using std::chrono::seconds;

namespace {

constexpr int writers = 4;
constexpr int readers = 2;

struct road {
  const char* name;
  bool local;
};
const road roads[] = {{"local directory", true}, {"server", false}};

// The file of the busy clients on `disk`: on a server of its own there (kept
// in `server`), or in a local directory there.
std::string busyUri(const smallDisk& disk, const road& way, std::unique_ptr<serverProcess>& server) {
  if (way.local) return disk.path("data") + "/busy.dat";
  server = std::make_unique<serverProcess>(std::vector<std::string>{}, 0, disk.path("data"));
  return server->uri("busy?dbfile=busy.dat");
}

// Every acknowledged record is there, and (unless `exactly` is false, when
// writes were cut off without their answers) nothing else.
void checkAcknowledged(const std::string& uri, std::vector<std::int32_t> acknowledged,
                       bool exactly = true) {
  client c(250);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.open(uri), 0);
  const std::uint32_t expected = static_cast<std::uint32_t>(acknowledged.size()) +
                                 static_cast<std::uint32_t>(busyFile::seedRecords);
  if (exactly)
    BOOST_TEST(t.count() == expected);
  else
    BOOST_TEST(t.count() >= expected);
  std::size_t missing = 0;
  for (std::int32_t id = 1; id <= busyFile::seedRecords; ++id) acknowledged.push_back(id);
  for (const std::int32_t id : acknowledged)
    if (t.read(5, id) != 0) ++missing;
  BOOST_TEST(missing == 0u);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
}

// Another program takes every byte still free on `disk`, in a file `name`.
void takeTheLastBytes(const smallDisk& disk, const std::string& name) {
  const int fd = ::open(disk.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  BOOST_TEST_REQUIRE(fd >= 0);
  const std::string chunk(1 << 20, 'l');
  for (std::size_t piece = chunk.size(); piece >= 4096; piece /= 16)
    while (::write(fd, chunk.data(), piece) == static_cast<ssize_t>(piece)) {
    }
  ::close(fd);
}

void fillBallast(const smallDisk& disk, int files, int megabytes) {
  for (int i = 0; i < files; ++i)
    std::ofstream(disk.path("ballast-" + std::to_string(i))) << std::string(megabytes << 20, 'b');
}

// Whether `disk` is mounted; says so when it is not, where nothing can be
// checked.
bool mountedOrSaid(const smallDisk& disk) {
  if (!disk.mounted()) BOOST_TEST_MESSAGE("cannot mount a small file system here: nothing checked");
  return disk.mounted();
}

// What a case's trouble works on: the busy file on its disk, on one road.
// Records it commits itself go to `committed`.
struct troubleAt {
  const road& way;
  const smallDisk& disk;
  busyFile& load;
  const std::string& uri;
  std::vector<std::int32_t> committed;
};

// On each road in turn, a busy file on a disk of `megabytes`: `prepare` has
// the disk before the file is made, `trouble` the disk and the busy file
// after (a troubleAt). Then no read failed (other than with 2 while the
// storage reopened), every refused write answered 2, and every acknowledged
// write is there.
template <class before, class during>
void onEachRoad(int megabytes, std::uint16_t slot, before prepare, during trouble) {
  for (const road& way : roads) {
    BOOST_TEST_CONTEXT(way.name) {
      smallDisk disk(megabytes);
      if (!mountedOrSaid(disk)) return;
      prepare(disk);
      std::unique_ptr<serverProcess> server;
      const std::string uri = busyUri(disk, way, server);
      busyFile load(uri, writers, readers, slot);
      slot += 10;
      troubleAt at{way, disk, load, uri, {}};
      trouble(at);
      std::vector<std::int32_t> acknowledged = load.finish();
      acknowledged.insert(acknowledged.end(), at.committed.begin(), at.committed.end());
      BOOST_TEST(load.failedReads() == 0);
      BOOST_TEST_MESSAGE(way.name << ": " << load.refusedReads()
                                  << " reads answered 2 while the storage reopened");
      BOOST_TEST(load.oddRefusals() == 0);
      checkAcknowledged(uri, acknowledged);
      if (server) BOOST_TEST(server->stopWithin(15000) == 0);
    }
  }
}

}  // namespace

// Room is freed a little at a time: writes stay refused while too little is
// free, and come back, without a restart, once enough is.
BOOST_AUTO_TEST_CASE(a_busy_file_on_a_full_disk_answers_every_call_and_writes_again_once_freed) {
  constexpr int ballastFiles = 6;
  onEachRoad(
      48, 10, [](const smallDisk& disk) { fillBallast(disk, ballastFiles, 4); },
      [](troubleAt& at) {
        BOOST_TEST_REQUIRE(at.load.everyWriterRefused(5, seconds(300)));
        int freed = 0;
        while (freed < ballastFiles) {
          fs::remove(at.disk.path("ballast-" + std::to_string(freed++)));
          if (at.load.everyWriterTaken(seconds(5))) break;
        }
        BOOST_TEST_MESSAGE(at.way.name << ": writes came back after " << freed * 4 << " MB freed");
        BOOST_TEST(at.load.everyWriterTaken(seconds(60)));
      });
}

BOOST_AUTO_TEST_CASE(sigterm_stops_a_busy_server_on_a_full_disk) {
  smallDisk disk(48);
  if (!mountedOrSaid(disk)) return;
  fillBallast(disk, 1, 16);
  serverProcess server({}, 0, disk.path("data"));
  const std::string uri = server.uri("busy?dbfile=busy.dat");
  busyFile load(uri, writers, readers, 100);
  BOOST_TEST_REQUIRE(load.everyWriterRefused(5, seconds(300)));
  BOOST_TEST(load.failedReads() == 0);
  BOOST_TEST(server.stopWithin(15000) == 0);
  const std::vector<std::int32_t> acknowledged = load.finish();

  fs::remove(disk.path("ballast-0"));
  server.restart();
  checkAcknowledged(server.uri("busy?dbfile=busy.dat"), acknowledged, false);
  BOOST_TEST(server.stopWithin(15000) == 0);
}

// No file can be made in the storage's folder for a while: writes that need
// one are refused, and all come back once the folder is writable again.
BOOST_AUTO_TEST_CASE(a_data_folder_read_only_for_a_moment_takes_writes_again_without_a_restart) {
  onEachRoad(
      256, 150, [](const smallDisk&) {},
      [](troubleAt& at) {
        const std::string folder = storageFolder(at.disk.path("data"));
        BOOST_TEST_REQUIRE(at.load.everyWriterTaken(seconds(60)));
        BOOST_TEST_REQUIRE(setImmutable(folder, true));
        const bool refused = at.load.everyWriterRefused(5, seconds(300));
        BOOST_TEST_REQUIRE(setImmutable(folder, false));
        BOOST_TEST_REQUIRE(refused);
        BOOST_TEST(at.load.everyWriterTaken(seconds(60)));
      });
}

// A program takes the disk's last bytes while the busy clients write, three
// times; the room comes back by removing its file or by growing the disk.
// Each time writes come back within 10 s, and a transaction and a snapshot
// of other clients that were open at the error are gone: their calls
// answer 2 until the program ends them (the transaction's writes never
// land), after which new ones work.
BOOST_AUTO_TEST_CASE(full_disk_cycles_bring_writes_back_and_end_the_units_open_at_the_error) {
  onEachRoad(160, 200, [](const smallDisk&) {}, [](troubleAt& at) {
    client writer(300), reader(301);
    table written(writer), read(reader);
    BOOST_TEST_REQUIRE(written.open(at.uri) == 0);
    BOOST_TEST_REQUIRE(read.open(at.uri) == 0);
    std::int32_t nextId = 50000000;
    for (int cycle = 0; cycle < 3; ++cycle) {
      BOOST_TEST_CONTEXT("cycle " << cycle) {
        BOOST_TEST_REQUIRE(at.load.everyWriterTaken(seconds(60)));
        const std::int32_t pending = nextId++;
        BOOST_TEST(writer.call(19) == 0);
        BOOST_TEST(written.insert(makeRecord(pending, "pending")) == 0);
        BOOST_TEST(reader.call(88) == 0);
        BOOST_TEST(read.read(5, 1) == 0);

        takeTheLastBytes(at.disk, "last-bytes");
        BOOST_TEST_REQUIRE(at.load.everyWriterRefused(5, seconds(300)));
        if (cycle == 1)
          BOOST_TEST_REQUIRE(at.disk.grow(200));
        else
          fs::remove(at.disk.path("last-bytes"));
        BOOST_TEST(at.load.everyWriterTaken(seconds(10)));

        BOOST_TEST(written.insert(makeRecord(nextId++, "lost")) == 2);
        BOOST_TEST(writer.call(19) == 37);
        // Ended as a failed commit, or aborted.
        if (cycle == 0)
          BOOST_TEST(writer.call(20) == 2);
        else
          BOOST_TEST(writer.call(21) == 0);
        BOOST_TEST(written.read(5, pending) == 4);
        BOOST_TEST(read.read(5, 2) == 2);
        BOOST_TEST(reader.call(89) == 0);
        BOOST_TEST(read.read(5, 2) == 0);
        BOOST_TEST(read.move(6) == 0);  // on from where it stood

        BOOST_TEST(writer.call(19) == 0);
        BOOST_TEST(written.insert(makeRecord(nextId, "committed")) == 0);
        BOOST_TEST(writer.call(20) == 0);
        at.committed.push_back(nextId++);
      }
    }
    BOOST_TEST(written.close() == 0);
    BOOST_TEST(read.close() == 0);
    BOOST_TEST(writer.call(25) == 0);
    BOOST_TEST(reader.call(25) == 0);
  });
}

// The live log file turns immutable for a moment: its appends fail. Writes
// are refused meanwhile and come back within 10 s once it is writable. (On
// the machine's disk: a tmpfs lets an immutable file be written through a
// descriptor already open.)
BOOST_AUTO_TEST_CASE(a_log_file_immutable_for_a_moment_takes_writes_again_without_a_restart) {
  onEachRoad(0, 350, [](const smallDisk&) {}, [](troubleAt& at) {
    const std::string folder = storageFolder(at.disk.path("data"));
    BOOST_TEST_REQUIRE(at.load.everyWriterTaken(seconds(60)));
    const std::string log = liveLog(folder);
    BOOST_TEST_REQUIRE(setImmutable(log, true));
    const bool refused = at.load.everyWriterRefused(1, seconds(300));
    BOOST_TEST_REQUIRE(setImmutable(log, false));
    BOOST_TEST_REQUIRE(refused);
    BOOST_TEST(at.load.everyWriterTaken(seconds(10)));
  });
}
