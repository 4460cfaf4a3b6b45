// A second process for the local-database tests. Modes:
//   commit DIR  commits transactions of two records, one in each of the
//               tables DIR/a.dat and DIR/b.dat (ids n and n), and prints n
//               once BTRCALLID has acknowledged the commit; runs until killed.
//   open DIR    opens DIR/a.dat and prints the status, then waits for its
//               standard input to end.
//   unreadable DIR
//               as an ordinary user (it leaves root when it is root):
//               makes DIR/m.dat, makes its file unreadable, tries to drop
//               it (which must be refused and keep the table), makes the
//               file readable, drops it and makes it again; prints 0, or
//               the number of the first step that went wrong.
//   own-with-lingering-copy DIR
//               opens DIR/a.dat, then starts a helper the way posix_spawn,
//               vfork or _Fork do, without the fork handlers, so that the
//               helper holds a copy of the owner lock's descriptor for half
//               a second before it ends; prints 0 and waits for its standard
//               input to end (or to be killed).
//   own-holding-memory DIR
//               opens DIR/a.dat, inserts a record and takes 256 MB of memory
//               that it writes to, so that its end takes the kernel a while;
//               prints 0 and waits for its standard input to end (or to be
//               killed).
//   fork-while-opening DIR
//               holds its first open, of DIR/first/a.dat, inside the
//               storage's open (storage_held_open.h), forks meanwhile and
//               prints what the child's create of DIR/other/b.dat answered
//               (-1 when the child had not ended after 10 s), then lets
//               the open end.
// Exits 2 when something fails before the work starts.

#include "engine_calls.h"
#include "forked_child.h"
#include "storage_held_open.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace qlm::tests;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  client c(7);
  table a(c);
  if (mode == "open") {
    std::cout << a.open(dir + "/a.dat") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (mode == "unreadable") {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    const std::string file = dir + "/m.dat";
    int step = 0;
    const bool done =
        (++step, c.create(file) == 0) && (++step, ::chmod(file.c_str(), 0) == 0) &&
        (++step, c.drop(file) == 2) && (++step, a.open(file) == 0 && a.close() == 0) &&
        (++step, ::chmod(file.c_str(), 0644) == 0) && (++step, c.drop(file) == 0) &&
        (++step, ::access(file.c_str(), F_OK) != 0) && (++step, c.create(file) == 0);
    std::cout << (done ? 0 : step) << std::endl;
    return 0;
  }
  if (mode == "own-with-lingering-copy") {
    if (a.open(dir + "/a.dat") != 0) return 2;
    const long helper = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (helper == 0) {
      ::usleep(500000);
      ::_exit(0);
    }
    if (helper < 0) return 2;
    std::cout << 0 << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (mode == "own-holding-memory") {
    if (a.open(dir + "/a.dat") != 0 || a.insert(makeRecord(::getpid(), "owner")) != 0) return 2;
    const std::vector<char> held(std::size_t(256) << 20, 'm');
    std::cout << (held.back() == 'm' ? 0 : 2) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  if (mode == "fork-while-opening") {
    storageHeldOpen opening(dir + "/first", 8);
    if (!opening.held()) return 2;
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
      opening.forgetInChild();
      client other(9);
      ::_exit(other.create(dir + "/other/b.dat"));
    }
    std::cout << exitCodeWithin(child, 10000) << std::endl;
    opening.release();
    return 0;
  }
  if (mode != "commit") return 2;
  table b(c);
  if (a.open(dir + "/a.dat") != 0 || b.open(dir + "/b.dat") != 0) return 2;
  for (std::int32_t n = 1;; ++n) {
    if (c.call(19) != 0) return 2;
    if (a.insert(makeRecord(n, "a")) != 0 || b.insert(makeRecord(n, "b")) != 0) return 2;
    if (c.call(20) != 0) return 2;
    std::printf("%d\n", n);
    std::fflush(stdout);
  }
}
