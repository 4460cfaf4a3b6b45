// Plain paths served in-process: a table file of a local database is a
// path, its directory the database. Files appear and go at their paths,
// names stay in their directory, client ids of one process lock against
// each other, a transaction spans the directory's files, one process at a
// time owns a directory, and a process killed while committing loses no
// acknowledged commit and leaves no half transaction.

#define BOOST_TEST_MODULE engine_local
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "forked_child.h"
#include "storage_held_open.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

extern char** environ;

using namespace qlm::tests;
namespace fs = boost::filesystem;

namespace {

// A fresh directory for each case, removed afterwards.
struct localDirectory {
  const std::string dir =
      (fs::temp_directory_path() / fs::unique_path("oscl-local-%%%%-%%%%")).string();
  localDirectory() { fs::create_directories(dir); }
  ~localDirectory() {
    // Ends the stores of the clients a case used, so the directory can go.
    for (std::uint16_t slot = 1; slot <= 4; ++slot) client(slot).call(25);
    boost::system::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& file) const { return dir + "/" + file; }
};

// The second process (local_child.cpp), its output and input as pipes.
struct childProcess {
  pid_t pid = -1;
  int out = -1;
  int in = -1;
  childProcess(const std::string& mode, const std::string& dir) {
    int toChild[2], fromChild[2];
    BOOST_REQUIRE(::pipe(toChild) == 0 && ::pipe(fromChild) == 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string program = QLM_LOCAL_CHILD_PATH, m = mode, d = dir;
    char* argv[] = {&program[0], &m[0], &d[0], nullptr};
    BOOST_REQUIRE(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  ~childProcess() {
    if (in >= 0) ::close(in);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(out);
  }
  // The next line the child printed; empty at its end or after 20 s.
  std::string line() {
    std::string text;
    char c = 0;
    pollfd p{out, POLLIN, 0};
    while (::poll(&p, 1, 20000) == 1 && ::read(out, &c, 1) == 1) {
      if (c == '\n') return text;
      text.push_back(c);
    }
    return std::string();
  }
  void killNow() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  int finish() {
    ::close(in);
    in = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_local, localDirectory)

BOOST_AUTO_TEST_CASE(a_table_file_is_a_path_that_appears_and_goes) {
  client c(1);
  table t(c);
  BOOST_TEST(t.open(path("t.dat")) == 12);
  BOOST_TEST(!fs::exists(path(".oscl_store")));  // a failed open makes nothing
  BOOST_REQUIRE_EQUAL(c.create(path("t.dat")), 0);
  BOOST_TEST(fs::is_regular_file(path("t.dat")));
  BOOST_TEST(c.create(path("t.dat"), -1) == 59);
  BOOST_REQUIRE_EQUAL(t.open(path("t.dat")), 0);
  BOOST_TEST(t.insert(makeRecord(1, "one")) == 0);
  BOOST_TEST(t.read(5, 1) == 0);
  BOOST_TEST(t.record().id == 1);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.drop(path("t.dat")) == 0);
  BOOST_TEST(!fs::exists(path("t.dat")));
  BOOST_TEST(c.drop(path("t.dat")) == 12);
  // Relative and roundabout spellings of the directory reach the same store.
  BOOST_REQUIRE_EQUAL(c.create(dir + "/sub/../u.dat"), 0);
  BOOST_TEST(fs::is_regular_file(path("u.dat")));
  BOOST_TEST(t.open(dir + "/./u.dat") == 0);
}

BOOST_AUTO_TEST_CASE(names_stay_in_their_directory_and_foreign_files_are_kept) {
  client c(1);
  BOOST_REQUIRE_EQUAL(c.create(path("t.dat")), 0);
  table t(c);
  const std::string refused[] = {path(""), path(".."), path(".oscl_store"), path("a\\b.dat"),
                                 path("a&b.dat"), path("a..b.dat")};
  for (const std::string& name : refused) {
    BOOST_TEST_CONTEXT(name) {
      BOOST_TEST(c.create(name) == 11);
      BOOST_TEST(t.open(name) == 11);
    }
  }
  // A file the engine did not make is not taken over, dropped or renamed onto.
  {
    std::FILE* f = std::fopen(path("mine.txt").c_str(), "w");
    std::fputs("mine", f);
    std::fclose(f);
  }
  BOOST_TEST(c.create(path("mine.txt")) == 59);
  std::string from = path("t.dat"), to = path("mine.txt");
  std::uint32_t length = static_cast<std::uint32_t>(from.size());
  unsigned char scratch[128] = {};
  BOOST_TEST(BTRCALLID(14, scratch, &from[0], &length, &to[0], static_cast<std::uint16_t>(to.size()),
                       -127, c.id.data()) == 59);
  BOOST_TEST(fs::file_size(path("mine.txt")) == 4u);
  // Rename within the directory moves the file; across directories it is refused.
  to = path("r.dat");
  BOOST_TEST(BTRCALLID(14, scratch, &from[0], &length, &to[0], static_cast<std::uint16_t>(to.size()),
                       -127, c.id.data()) == 0);
  BOOST_TEST(!fs::exists(path("t.dat")));
  BOOST_TEST(fs::is_regular_file(path("r.dat")));
  from = path("r.dat");
  to = "/tmp/elsewhere.dat";
  length = static_cast<std::uint32_t>(from.size());
  BOOST_TEST(BTRCALLID(14, scratch, &from[0], &length, &to[0], static_cast<std::uint16_t>(to.size()),
                       -127, c.id.data()) == 11);
  // "btrv://" names a server this engine does not serve.
  BOOST_TEST(t.open("btrv://host/db?dbfile=t.dat") == 11);
  BOOST_TEST(c.connect("btrv://host/db") == 11);
  BOOST_TEST(!fs::exists("btrv:"));
  // Connect names a database directory: one with a store, or none.
  BOOST_TEST(c.connect(dir) == 0);
  BOOST_TEST(c.connect(path("nothing")) == 26049);
}

BOOST_AUTO_TEST_CASE(a_name_that_starts_with_a_scheme_we_do_not_serve_is_refused_and_makes_nothing) {
  // Taken as relative paths, these would make folders such as "nubp:" in
  // the working directory (here the case's own directory).
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  client c(1);
  table t(c);
  const std::string mistyped[] = {"nubp://127.0.0.1:8610/db?dbfile=test.bdf",
                                  "nubo:/127.0.0.1/db?dbfile=test.bdf", "http://host/db/t.dat",
                                  "NUBP://host/db?dbfile=t.dat", "file:/tmp/t.dat"};
  for (const std::string& name : mistyped) {
    BOOST_TEST_CONTEXT(name) {
      BOOST_TEST(c.create(name) == 11);
      BOOST_TEST(t.open(name) == 11);
      BOOST_TEST(c.connect(name) == 11);
    }
  }
  // Nor is one the new name of a rename.
  BOOST_REQUIRE_EQUAL(c.create(path("t.dat")), 0);
  std::string from = path("t.dat"), to = "nubp://host/t.dat";
  std::uint32_t length = static_cast<std::uint32_t>(from.size());
  unsigned char scratch[128] = {};
  BOOST_TEST(BTRCALLID(14, scratch, &from[0], &length, &to[0], static_cast<std::uint16_t>(to.size()),
                       -127, c.id.data()) == 11);
  // A name with a colon further on is still a path.
  BOOST_TEST(c.create(path("a:b.dat")) == 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  BOOST_TEST(names == (std::set<std::string>{".oscl_store", "t.dat", "a:b.dat"}),
             boost::test_tools::per_element());
  fs::current_path(before);
}

BOOST_AUTO_TEST_CASE(client_ids_lock_against_each_other_and_transactions_span_files) {
  client one(1), two(2);
  BOOST_REQUIRE_EQUAL(one.create(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(one.create(path("b.dat")), 0);
  table a1(one), b1(one), a2(two), b2(two);
  BOOST_REQUIRE_EQUAL(a1.open(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(b1.open(path("b.dat")), 0);
  BOOST_REQUIRE_EQUAL(a2.open(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(b2.open(path("b.dat")), 0);
  BOOST_REQUIRE_EQUAL(a1.insert(makeRecord(1, "x")), 0);

  BOOST_REQUIRE_EQUAL(one.call(19), 0);
  BOOST_TEST(a1.insert(makeRecord(2, "in")) == 0);
  BOOST_TEST(b1.insert(makeRecord(2, "in")) == 0);
  BOOST_TEST(a1.read(5, 1) == 0);
  BOOST_TEST(a1.update(makeRecord(1, "y")) == 0);
  // The other client id sees nothing uncommitted and meets the lock.
  BOOST_TEST(a2.read(5, 2) == 4);
  BOOST_TEST(b2.read(5, 2) == 4);
  BOOST_TEST(a2.read(5, 1) == 84);
  BOOST_REQUIRE_EQUAL(one.call(21), 0);
  BOOST_TEST(a2.read(5, 1) == 0);
  BOOST_TEST(a2.count() == 1u);
  BOOST_TEST(b2.count() == 0u);

  BOOST_REQUIRE_EQUAL(one.call(19), 0);
  BOOST_TEST(a1.insert(makeRecord(3, "in")) == 0);
  BOOST_TEST(b1.insert(makeRecord(3, "in")) == 0);
  BOOST_REQUIRE_EQUAL(one.call(20), 0);
  BOOST_TEST(a2.read(5, 3) == 0);
  BOOST_TEST(b2.read(5, 3) == 0);

  // Stop ends a client's session; the other goes on.
  BOOST_TEST(one.call(25) == 0);
  BOOST_TEST(a1.read(5, 3) == 3);
  BOOST_TEST(a2.read(5, 3) == 0);
}

BOOST_AUTO_TEST_CASE(a_second_process_gets_the_lock_status_and_the_first_goes_on) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "first")), 0);
  {
    childProcess other("open", dir);
    BOOST_TEST(other.line() == "85");
    BOOST_TEST(other.finish() == 0);
  }
  BOOST_TEST(t.insert(makeRecord(2, "still")) == 0);
  BOOST_TEST(t.count() == 2u);
  // Once this process lets go (stop), the other may have the directory.
  BOOST_TEST(c.call(25) == 0);
  childProcess next("open", dir);
  BOOST_TEST(next.line() == "0");
}

BOOST_AUTO_TEST_CASE(a_forked_child_leaves_the_parents_store_alone) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "parent")), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit codes say what the child got; it must get nothing through.
    client other(2);
    table mine(other);
    const bool refused = t.insert(makeRecord(2, "child")) != 0 &&
                         mine.open(path("a.dat")) == 85 && c.create(path("b.dat")) != 0;
    ::_exit(refused ? 0 : 1);
  }
  int status = -1;
  BOOST_REQUIRE(::waitpid(child, &status, 0) == child);
  BOOST_TEST(WIFEXITED(status));
  BOOST_TEST(WEXITSTATUS(status) == 0);
  BOOST_TEST(t.insert(makeRecord(3, "parent")) == 0);
  BOOST_TEST(t.count() == 2u);
  BOOST_TEST(t.read(5, 2) == 4);
  BOOST_TEST(!fs::exists(path("b.dat")));
}

// A child forked while a thread of the parent is inside a call on the very
// client id the child then uses: the child's call answers at once, and the
// child ends at exit() with its status (the storage's threads are not in
// it). While a forked child lives, it owns nothing: the parent lets go of
// the directory and opens it again, and so does another process.
BOOST_AUTO_TEST_CASE(a_forked_child_owns_nothing_answers_at_once_and_exits) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "parent")), 0);

  std::fflush(nullptr);  // the children would write what is buffered again
  std::atomic<bool> reading{true};
  client busy(2);
  table r(busy);
  BOOST_REQUIRE_EQUAL(r.open(path("a.dat")), 0);
  std::thread reader([&] {
    while (reading) r.read(5, 1);
  });
  for (int round = 0; round < 10; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool answered = r.read(5, 1) != 0 && t.insert(makeRecord(2, "child")) != 0;
      std::exit(answered ? 7 : 1);  // exit, not _exit: the handlers run
    }
    BOOST_TEST_CONTEXT("round " << round) { BOOST_TEST(exitCodeWithin(child) == 7); }
  }
  reading = false;
  reader.join();
  BOOST_TEST(r.close() == 0);

  // A child that lives until told to end; it says when it runs (it lets go
  // of what it inherited as it starts, before it can say anything).
  int toChild[2], fromChild[2];
  BOOST_REQUIRE(::pipe(toChild) == 0 && ::pipe(fromChild) == 0);
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    char c = 'r';
    if (::write(fromChild[1], &c, 1) != 1) std::exit(1);
    while (::read(toChild[0], &c, 1) > 0) {
    }
    std::exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char running = 0;
  BOOST_REQUIRE(::read(fromChild[0], &running, 1) == 1);
  ::close(fromChild[0]);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
  BOOST_TEST(busy.call(25) == 0);
  BOOST_TEST(t.open(path("a.dat")) == 0);  // the parent again
  BOOST_TEST(t.count() == 1u);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
  {
    childProcess other("open", dir);  // and anyone else
    BOOST_TEST(other.line() == "0");
  }
  ::close(toChild[1]);
  BOOST_TEST(exitCodeWithin(sleeper) == 0);
}

// A child forked while the store is still opening its storage owns
// nothing either: once the parent's open has failed and let go, the
// directory is free while the child still lives.
BOOST_AUTO_TEST_CASE(a_child_forked_while_the_store_opens_owns_nothing) {
  storageHeldOpen opening(dir, 1);
  BOOST_REQUIRE(opening.held());
  std::fflush(nullptr);
  int fromChild[2], toChild[2];
  BOOST_REQUIRE(::pipe(fromChild) == 0 && ::pipe(toChild) == 0);
  const pid_t child = ::fork();
  if (child == 0) {
    opening.forgetInChild();
    char byte = 'r';
    if (::write(fromChild[1], &byte, 1) != 1) ::_exit(1);
    ::close(toChild[1]);
    while (::read(toChild[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(fromChild[1]);
  ::close(toChild[0]);
  char running = 0;
  BOOST_REQUIRE(::read(fromChild[0], &running, 1) == 1);
  ::close(fromChild[0]);

  BOOST_TEST(opening.release() != 0);
  const int probe = ::open(path(".oscl_store/owner.lock").c_str(), O_RDWR | O_CLOEXEC);
  BOOST_REQUIRE(probe >= 0);
  BOOST_TEST(::flock(probe, LOCK_EX | LOCK_NB) == 0);
  ::close(probe);

  ::close(toChild[1]);
  BOOST_TEST(exitCodeWithin(child) == 0);
}

// A child forked while the program's first local open is still inside the
// storage (local_child.cpp, a process of its own, so that the open is its
// first): the child's create in another directory answers 85 at once and
// makes nothing, as a child forked during any later open does.
BOOST_AUTO_TEST_CASE(a_child_forked_during_the_first_open_answers_at_once) {
  childProcess program("fork-while-opening", dir);
  BOOST_TEST(program.line() == "85");  // -1: the child hung and was killed
  BOOST_TEST(program.finish() == 0);
  BOOST_TEST(!fs::exists(path("other")));
}

// A child forked after the program has let go of its last local database
// still ends at exit() with its status: the storage's threads stayed with
// the parent, which started them, and the child opens none.
BOOST_AUTO_TEST_CASE(a_child_forked_after_the_last_store_went_ends_with_its_status) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "parent")), 0);
  BOOST_REQUIRE_EQUAL(t.close(), 0);
  BOOST_REQUIRE_EQUAL(c.call(25), 0);
  std::fflush(nullptr);  // the child would write what is buffered again
  const pid_t child = ::fork();
  if (child == 0) std::exit(c.create(path("b.dat")) == 85 ? 7 : 1);  // exit: the handlers run
  BOOST_TEST(exitCodeWithin(child) == 7);
  BOOST_TEST(!fs::exists(path("b.dat")));
  BOOST_TEST(t.open(path("a.dat")) == 0);
  BOOST_TEST(t.count() == 1u);
}

// A table whose file cannot be read (whether it is ours cannot be told):
// its drop says it cannot finish and leaves the table, and once the file is
// readable again the drop goes through and the table can be made anew.
// Root reads every file, so the second process does this as an ordinary
// user (local_child.cpp, mode "unreadable").
BOOST_AUTO_TEST_CASE(a_drop_that_cannot_remove_the_table_file_says_so) {
  BOOST_REQUIRE(::chmod(dir.c_str(), 0777) == 0);
  childProcess other("unreadable", dir);
  BOOST_TEST(other.line() == "0");  // else the number of the step that failed
}

// The store's folder removed under a running program: the next call
// answers 2 instead of acknowledging a write that would be lost; the
// program lets go, and a new store takes its place.
BOOST_AUTO_TEST_CASE(a_store_folder_removed_under_the_program_answers_2) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "kept")), 0);
  fs::remove_all(path(".oscl_store"));
  BOOST_TEST(t.insert(makeRecord(2, "lost")) == 2);
  BOOST_TEST(c.call(19) == 2);
  BOOST_TEST(t.read(5, 1) == 2);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);

  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_TEST(t.count() == 0u);
  BOOST_TEST(t.insert(makeRecord(3, "new")) == 0);
}

// Reads lean on a check made within the last millisecond; past that, a
// read is the call that finds the folder gone, and writes answer 2 after it.
BOOST_AUTO_TEST_CASE(a_store_folder_removed_between_reads_answers_2_to_the_next_ones) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "kept")), 0);
  BOOST_REQUIRE_EQUAL(t.read(5, 1), 0);
  fs::remove_all(path(".oscl_store"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  BOOST_TEST(t.read(5, 1) == 2);
  BOOST_TEST(t.insert(makeRecord(2, "lost")) == 2);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
}

// Removed in the middle of a transaction: its end answers 2, and the store
// that takes its place holds nothing of it.
BOOST_AUTO_TEST_CASE(a_store_folder_removed_during_a_transaction_fails_its_end) {
  client c(1);
  table t(c);
  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(c.call(19), 0);
  BOOST_REQUIRE_EQUAL(t.insert(makeRecord(1, "in the transaction")), 0);
  fs::remove_all(path(".oscl_store"));
  t.insert(makeRecord(2, "after the removal"));
  BOOST_TEST(c.call(20) == 2);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);

  BOOST_REQUIRE_EQUAL(t.createAndOpen(path("a.dat")), 0);
  BOOST_TEST(t.count() == 0u);
}

// An owner killed while a copy of its lock's descriptor lingers for a
// moment in a helper it started (one that skips the fork handlers, as a
// spawned program does until it runs): the owner is gone, so an open at once
// waits for the copy to go and succeeds instead of answering 85. While the
// owner runs, an open answers 85 at once.
BOOST_AUTO_TEST_CASE(an_open_right_after_the_owner_was_killed_succeeds) {
  {
    client c(1);
    BOOST_REQUIRE_EQUAL(c.create(path("a.dat")), 0);
    BOOST_REQUIRE_EQUAL(c.call(25), 0);
  }
  childProcess owner("own-with-lingering-copy", dir);
  BOOST_REQUIRE_EQUAL(owner.line(), "0");
  {
    childProcess other("open", dir);
    BOOST_TEST(other.line() == "85");
  }
  owner.killNow();
  childProcess next("open", dir);
  BOOST_TEST(next.line() == "0");
}

// An owner that holds much memory is torn down for a while after its
// SIGKILL, its lock held to the end: an open at once, before the owner is
// waited for, waits for it and succeeds.
BOOST_AUTO_TEST_CASE(an_open_right_after_a_sigkill_of_a_large_owner_succeeds) {
  {
    client c(1);
    BOOST_REQUIRE_EQUAL(c.create(path("a.dat")), 0);
    BOOST_REQUIRE_EQUAL(c.call(25), 0);
  }
  for (int round = 0; round < 2; ++round) {
    BOOST_TEST_CONTEXT("round " << round) {
      childProcess owner("own-holding-memory", dir);
      BOOST_REQUIRE_EQUAL(owner.line(), "0");
      BOOST_REQUIRE_EQUAL(::kill(owner.pid, SIGKILL), 0);
      client c(1);
      table t(c);
      BOOST_TEST_REQUIRE(t.open(path("a.dat")) == 0);
      BOOST_TEST(t.read(5, owner.pid) == 0);
      BOOST_TEST(t.close() == 0);
      BOOST_TEST(c.call(25) == 0);
    }
  }
}

BOOST_AUTO_TEST_CASE(a_process_killed_while_committing_keeps_every_acknowledged_commit) {
  {
    client c(1);
    BOOST_REQUIRE_EQUAL(c.create(path("a.dat")), 0);
    BOOST_REQUIRE_EQUAL(c.create(path("b.dat")), 0);
    BOOST_REQUIRE_EQUAL(c.call(25), 0);
  }
  int acknowledged = 0;
  {
    childProcess writer("commit", dir);
    for (std::string line; acknowledged < 300 && !(line = writer.line()).empty();)
      acknowledged = std::stoi(line);
    BOOST_REQUIRE_EQUAL(acknowledged, 300);
    writer.killNow();  // in the middle of some later commit
  }
  client c(2);
  table a(c), b(c);
  BOOST_REQUIRE_EQUAL(a.open(path("a.dat")), 0);
  BOOST_REQUIRE_EQUAL(b.open(path("b.dat")), 0);
  const std::uint32_t count = a.count();
  BOOST_TEST(count >= 300u);
  BOOST_TEST(b.count() == count);  // no transaction is half there
  for (std::int32_t id = 1; id <= static_cast<std::int32_t>(count); ++id) {
    BOOST_TEST_CONTEXT("id " << id) {
      BOOST_TEST(a.read(5, id) == 0);
      BOOST_TEST(b.read(5, id) == 0);
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
