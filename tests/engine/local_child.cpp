// A second process for the local-database tests. Modes:
//   commit DIR  commits transactions of two records, one in each of the
//               tables DIR/a.dat and DIR/b.dat (ids n and n), and prints n
//               once BTRCALLID has acknowledged the commit; runs until killed.
//   open DIR    opens DIR/a.dat and prints the status, then waits for its
//               standard input to end.
// Exits 2 when something fails before the work starts.

#include "engine_calls.h"

#include <cstdio>
#include <iostream>
#include <string>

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
