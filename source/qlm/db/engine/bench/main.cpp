// osclbench_engine: how fast the engine is through its client library.
//
// Without --host it starts the osclsrv beside itself on a free port in a
// temporary data directory and removes both afterwards. Every single-call
// figure is a ratio to a bare loopback round trip of the same sizes taken
// in the same pass, repeated, so that a busy machine shows as spread
// rather than as a wrong answer.

#include "qlm/db/engine/bench/bench_client.h"
#include "qlm/db/engine/bench/concurrent_clients.h"
#include "qlm/db/engine/bench/engine_ratios.h"
#include "qlm/db/engine/bench/large_tables.h"
#include "qlm/db/engine/bench/library_ratios.h"
#include "qlm/db/engine/bench/ratio_report.h"
#include "qlm/db/engine/bench/server_launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

namespace {

const char usage[] =
    "usage: osclbench_engine [--host ADDR:PORT] [--records N] [--passes N]\n"
    "                        [--large N] [--only ratios|library|bulk|clients|large]\n"
    "                        [--help]\n"
    "\n"
    "  --host ADDR:PORT  a running osclsrv (default: start one in a temporary\n"
    "                    directory and remove it afterwards)\n"
    "  --records N       records of the bulk insert measurements (default 200000)\n"
    "  --passes N        repetitions of each measurement (default 5)\n"
    "  --large N         records of the large file (default 2000000)\n"
    "  --only WHAT       one group of measurements (may be given more than once):\n"
    "     ratios   keyed read, autocommit insert, update by key and a 20-row\n"
    "              extended read against a bare loopback round trip of the same\n"
    "              sizes; a walk through 20,000 records returning no rows\n"
    "     library  insert, update by key and bulk insert through the client\n"
    "              library against the same calls made straight to the engine\n"
    "     bulk     bulk insert of 45-byte records in bias-1700 transactions and\n"
    "              outside one\n"
    "     clients  concurrent clients, in and out of transactions\n"
    "     large    keyed reads in a large file (read once through first) against\n"
    "              a file of 20,000, through the server and on a local database\n"
    "              (only when asked for)\n";

}  // namespace

// Reads the options, finds or starts a server, then runs the wanted groups one after another.
// Returns 0 on success, 1 when a measurement or the setup throws, and 2 for arguments it does not
// accept.
int main(int argc, char** argv) {
  namespace bench = qlm::db::engine::bench;
  std::string host;
  int records = 200000;
  int passes = 5;
  int large = 2000000;
  std::set<std::string> only;
  // An --only value outside this set fails the test in the loop below and ends in the usage text,
  // so a new group needs its name here as well as a wanted() call.
  const std::set<std::string> groups = {"ratios", "library", "bulk", "clients",
                                           "large"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    }
    // An option that stands last without its value matches none of these branches and falls
    // through to the usage text.
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg == "--records" && i + 1 < argc) {
      // atoi yields 0 for text that is no number, so the lower bound also covers that case:
      // "--records abc" runs with 1000.
      records = std::max(1000, std::atoi(argv[++i]));
    } else if (arg == "--large" && i + 1 < argc) {
      // At least as many records as the small file of 20,000 that it is compared with.
      large = std::max(20000, std::atoi(argv[++i]));
    } else if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc && groups.count(argv[i + 1])) {
      only.insert(argv[++i]);
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  // The large file takes a while to fill: measured only when asked for.
  const auto wanted = [&](const char* group) {
    // Without --only this holds for the other four groups; with "--only bulk --only large" it
    // holds for exactly those two.
    return (only.empty() && std::string(group) != "large") || only.count(group) > 0;
  };
  try {
    // Declared inside the try block, so that the server is stopped and its directory removed when
    // the block is left, by an exception too, before the handler prints its message.
    std::unique_ptr<bench::serverLauncher> own;
    if (host.empty()) {
      own = std::make_unique<bench::serverLauncher>(argv[0]);
      host = "127.0.0.1:" + std::to_string(own->port());
    }
    // The clock gives each run a database name of its own, which matters with --host, where files
    // of earlier runs may still be on the server. A count ending in 123456789 gives
    // "bench123456789".
    const std::string database =
        "bench" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() %
                                 1000000000);
    const std::string prefix = "nubo://" + host + "/" + database + "?dbfile=";
    if (wanted("ratios")) bench::engineRatios(prefix, passes);
    // A separate name, since this group creates a whole database itself and drops it at the end,
    // while the others make files under the shared prefix.
    if (wanted("library")) bench::libraryRatios(host, database + "lib", passes);
    if (wanted("bulk")) {
      bench::bulkInTransactionRate(prefix, records, passes);
      bench::benchClient setup(0);
      // bulkInsertRate is given a file by name, so the file is made first, outside the
      // measurement.
      bench::require(setup.create(prefix + "bulk.dat") == 0, "create failed");
      bench::bulkInsertRate(prefix + "bulk.dat", records);
    }
    if (wanted("clients")) {
      bench::benchClient setup(0);
      bench::require(setup.create(prefix + "shared.dat") == 0, "create failed");
      bench::transactionsAndClients(prefix + "shared.dat");
    }
    if (wanted("large")) bench::keyedReadAtScale(prefix, large, passes);
  } catch (const std::exception& e) {
    // A failed bench::require arrives here as well: the first failure ends the run, and groups
    // still to come are skipped.
    std::cerr << "osclbench_engine: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
