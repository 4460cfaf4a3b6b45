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
#include "elapsed.h"
#include "engine_calls.h"
#include "forced_reopen.h"
#include "server_process.h"
#include "small_disk.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

// What the logs in the storage's `folder` hold.
std::uintmax_t logBytes(const std::string& folder) {
  std::uintmax_t bytes = 0;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    if (it->path().extension() == ".log" && fs::is_regular_file(it->path()))
      bytes += fs::file_size(it->path());
  return bytes;
}

// Another program takes all but `bytes` of what is free on `disk`, in a
// file `name`.
void leaveFree(const smallDisk& disk, const std::string& name, std::uintmax_t bytes) {
  const std::uintmax_t free = fs::space(disk.path("")).available;
  const std::uintmax_t taken = free > bytes ? free - bytes : 0;
  std::ofstream file(disk.path(name), std::ios::binary);
  const std::string chunk(1 << 16, 'f');
  for (std::uintmax_t written = 0; written < taken; written += chunk.size())
    file.write(chunk.data(),
               static_cast<std::streamsize>(std::min<std::uintmax_t>(chunk.size(), taken - written)));
}

void fillBallast(const smallDisk& disk, int files, int megabytes) {
  for (int i = 0; i < files; ++i)
    std::ofstream(disk.path("ballast-" + std::to_string(i))) << std::string(megabytes << 20, 'b');
}

// The named pipe at `path` opened for writing once a reader has it open,
// within `limit`; -1 when none did.
int openOnceRead(const std::string& path, seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= end) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The storage in `folder` held inside its next open (the one a reopen
// makes) for as long as the test wants: its CURRENT file turns into a named
// pipe, which the open reads until the test writes to it what the file said.
class reopenHeld {
public:
  explicit reopenHeld(const std::string& folder) : m_current(folder + "/CURRENT") {
    std::ifstream(m_current) >> m_manifest;
    const std::string pipe = m_current + ".pipe";
    m_made = !m_manifest.empty() && ::mkfifo(pipe.c_str(), 0600) == 0 &&
             ::rename(pipe.c_str(), m_current.c_str()) == 0;
  }
  ~reopenHeld() { release(); }
  reopenHeld(const reopenHeld&) = delete;
  reopenHeld& operator=(const reopenHeld&) = delete;

  bool made() const { return m_made; }
  // Whether the storage's open reads the pipe, within `limit`.
  bool reached(seconds limit) {
    if (m_writer < 0) m_writer = openOnceRead(m_current, limit);
    return m_writer >= 0;
  }
  // The open goes on, and CURRENT is a file again, as it was.
  void release() {
    if (!m_made) return;
    m_made = false;
    const std::string text = m_manifest + "\n";
    const auto pipeSignal = ::signal(SIGPIPE, SIG_IGN);
    if (m_writer >= 0) static_cast<void>(::write(m_writer, text.data(), text.size()));
    // Back before the open can read to the end: once it has, it may write a
    // CURRENT of its own.
    const std::string file = m_current + ".back";
    std::ofstream(file) << text;
    boost::system::error_code ignored;
    fs::rename(file, m_current, ignored);
    if (m_writer >= 0) ::close(m_writer);
    m_writer = -1;
    ::signal(SIGPIPE, pipeSignal);
  }

private:
  const std::string m_current;
  std::string m_manifest;
  bool m_made = false;
  int m_writer = -1;
};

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

// Ten times a program takes all but a few megabytes of the disk, a client
// writes until the disk refuses, and the program's file goes again: the
// logs at each refusal hold about what the first held, one episode's
// writes (each reopen lets go of those it replayed), so neither the room a
// reopen waits for nor its replay grows from one episode to the next. (An
// episode writes more than the room left: the storage's live log has its
// room reserved when it is made.)
BOOST_AUTO_TEST_CASE(fill_and_free_cycles_keep_the_logs_to_one_episode) {
  constexpr std::uintmax_t room = std::uintmax_t(4) << 20;
  for (const road& way : roads) {
    BOOST_TEST_CONTEXT(way.name) {
      smallDisk disk(384);
      if (!mountedOrSaid(disk)) return;
      std::unique_ptr<serverProcess> server;
      const std::string uri = busyUri(disk, way, server);
      client c(way.local ? 450 : 451);
      table t(c);
      BOOST_REQUIRE_EQUAL(t.createAndOpen(uri), 0);
      const std::string folder = storageFolder(disk.path("data"));
      std::int32_t acknowledged = 0;
      std::uintmax_t firstLogs = 0, mostLogs = 0;
      for (int cycle = 0; cycle < 10; ++cycle) {
        BOOST_TEST_CONTEXT("cycle " << cycle) {
          leaveFree(disk, "others", room);
          std::int16_t status = 0;
          while (status == 0) {
            std::vector<testRecord> records;
            for (int i = 1; i <= 500; ++i) records.push_back(makeRecord(acknowledged + i, "cycle"));
            std::uint16_t inserted = 0;
            status = t.bulkInsert(records, inserted);
            if (status == 0) acknowledged += inserted;
          }
          BOOST_TEST_REQUIRE(status == 2);
          const std::uintmax_t logs = logBytes(folder);
          if (cycle == 0) firstLogs = logs;
          mostLogs = std::max(mostLogs, logs);
          BOOST_TEST(logs < firstLogs * 3 / 2);
          fs::remove(disk.path("others"));
          const auto end = std::chrono::steady_clock::now() + seconds(30);
          while ((status = t.insert(makeRecord(acknowledged + 1, "back"))) != 0 &&
                 std::chrono::steady_clock::now() < end)
            ::usleep(20000);
          BOOST_TEST_REQUIRE(status == 0);
          ++acknowledged;
        }
      }
      BOOST_TEST_MESSAGE(way.name << ": " << firstLogs / 1024 << " KB of logs at the first refusal, at most "
                                  << mostLogs / 1024 << " KB");
      BOOST_TEST(t.count() == static_cast<std::uint32_t>(acknowledged));
      BOOST_TEST(t.close() == 0);
      BOOST_TEST(c.call(25) == 0);
      if (server) BOOST_TEST(server->stopWithin(15000) == 0);
    }
  }
}

// SIGTERM while the storage's reopen replays its logs stops the server at
// once: the replay is left to the next start, as after a kill. Here the
// replay never ends by itself: the log numbered last is a pipe, which the
// reopen reads once it has replayed the others, and which this program
// opens for writing (it can only once the reopen has opened it) and never
// writes to.
BOOST_AUTO_TEST_CASE(sigterm_stops_a_server_whose_reopen_is_replaying_its_logs) {
  smallDisk disk(48);
  if (!mountedOrSaid(disk)) return;
  fillBallast(disk, 1, 16);
  serverProcess server({}, 0, disk.path("data"));
  const std::string uri = server.uri("busy?dbfile=busy.dat");
  busyFile load(uri, writers, readers, 400);
  BOOST_TEST_REQUIRE(load.everyWriterRefused(5, seconds(300)));
  const std::string pipe = storageFolder(disk.path("data")) + "/999999.log";
  BOOST_TEST_REQUIRE(::mkfifo(pipe.c_str(), 0600) == 0);
  fs::remove(disk.path("ballast-0"));
  const int heldInReplay = openOnceRead(pipe, seconds(60));
  BOOST_TEST_REQUIRE(heldInReplay >= 0);

  const auto stopping = std::chrono::steady_clock::now();
  BOOST_TEST(server.stopWithin(5000) == 0);
  const long stopMilliseconds = millisecondsSince(stopping);
  BOOST_TEST_MESSAGE("stopped " << stopMilliseconds << " ms after SIGTERM");
  // The machine is shared and noisy: a second, generously.
  BOOST_TEST(stopMilliseconds < 3000);
  ::close(heldInReplay);
  fs::remove(pipe);
  const std::vector<std::int32_t> acknowledged = load.finish();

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

// A commit, an abort and a snapshot's end sent while the storage is closed
// for a reopen (held inside its open): each answers 2, as every call but a
// close and a reset does then, its unit is over with none of its writes
// stored, and the next begin answers 0 once the storage is back. (The write
// error comes from a live log made immutable, as below.)
BOOST_AUTO_TEST_CASE(an_end_sent_while_the_storage_reopens_ends_its_unit) {
  onEachRoad(0, 400, [](const smallDisk&) {}, [](troubleAt& at) {
    const std::string folder = storageFolder(at.disk.path("data"));
    client committer(490), aborter(491), reader(492);
    table committing(committer), aborting(aborter), reading(reader);
    BOOST_TEST_REQUIRE(committing.open(at.uri) == 0);
    BOOST_TEST_REQUIRE(aborting.open(at.uri) == 0);
    BOOST_TEST_REQUIRE(reading.open(at.uri) == 0);
    BOOST_TEST_REQUIRE(at.load.everyWriterTaken(seconds(60)));
    constexpr std::int32_t pending = 60000000;
    BOOST_TEST(committer.call(19) == 0);
    BOOST_TEST(committing.insert(makeRecord(pending, "pending")) == 0);
    BOOST_TEST(aborter.call(19) == 0);
    BOOST_TEST(aborting.insert(makeRecord(pending + 1, "pending")) == 0);
    BOOST_TEST(reader.call(88) == 0);
    BOOST_TEST(reading.read(5, 1) == 0);

    reopenHeld held(folder);
    BOOST_TEST_REQUIRE(held.made());
    const std::string log = liveLog(folder);
    BOOST_TEST_REQUIRE(setImmutable(log, true));
    const bool reached = held.reached(seconds(60));
    BOOST_TEST_REQUIRE(setImmutable(log, false));
    BOOST_TEST_REQUIRE(reached);
    struct unit {
      client& owner;
      std::uint16_t ending, begin;
    };
    const unit units[] = {{committer, 20, 19}, {aborter, 21, 19}, {reader, 89, 88}};
    for (const unit& u : units) {
      BOOST_TEST_CONTEXT("ended by " << u.ending) {
        BOOST_TEST(u.owner.call(u.ending) == 2);
        BOOST_TEST(u.owner.call(u.begin) == 2);
      }
    }
    held.release();

    BOOST_TEST(at.load.everyWriterTaken(seconds(10)));
    for (const unit& u : units) BOOST_TEST(u.owner.call(u.begin) == 0);
    BOOST_TEST(committing.read(5, pending) == 4);
    BOOST_TEST(committing.read(5, pending + 1) == 4);
    BOOST_TEST(reading.read(5, 2) == 0);
    BOOST_TEST(committing.insert(makeRecord(pending + 2, "committed")) == 0);
    BOOST_TEST(committer.call(20) == 0);
    at.committed.push_back(pending + 2);
    BOOST_TEST(aborter.call(21) == 0);
    BOOST_TEST(reader.call(89) == 0);
    for (table* t : {&committing, &aborting, &reading}) BOOST_TEST(t->close() == 0);
    for (client* c : {&committer, &aborter, &reader}) BOOST_TEST(c->call(25) == 0);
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
