// osbench_sqlite: a local database measured against SQLite in one run. The
// benchmark's nine workloads go through the library on a local database
// (osbench_32's code, served in-process) and through SQLite
// (sqlite_workloads.h) in one process, one workload at a time, the side
// that goes first alternating from pass to pass, so that the noise of a
// shared machine falls on both alike. Each pass prints per workload the
// time ratio local / SQLite (below 1 we are faster) and both times; the end
// prints each ratio's minimum and maximum over the passes.
//
//   osbench_sqlite directory [passes]
//
// The directory is created and receives both databases; it must not hold
// a database from an earlier run.

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_command.h"
#include "qlm/bench/bench_schema.h"
#include "qlm/bench/bench_text.h"
#include "qlm/bench/bench_workloads.h"
#include "qlm/bench/sqlite_workloads.h"

namespace qlm::bench {

namespace {

const int firstKey = 1;
const int endKey = firstKey + benchItemCount;

// The workloads whose ratio has a goal, with it.
struct goal {
  int number;
  const char* label;
  double atMost;
};
const goal goals[] = {
    {1, "local: insert in transactions of 20 / SQLite", 1.0},
    {8, "local: update in transactions of 20 / SQLite", 1.0},
    {4, "local: read each record in a snapshot / SQLite", 1.0},
    {5, "local: read range, one pass of 20,000 rows / SQLite", 1.5},
};

// One workload on both sides; returns the time ratio local / SQLite.
double compareWorkload(const client::database_ptr& db, const client::table_ptr& tb,
                       sqlitePeer& peer, int number, bool localFirst) {
  if (insertsRecords(number)) {
    deleteRecordRange(db, tb, firstKey, endKey);
    peer.deleteRange(firstKey, endKey);
  }
  double local = 0, sqlite = 0;
  const auto runLocal = [&] {
    local = secondsOf([&] { benchWork(number, db, tb, firstKey, endKey); });
  };
  const auto runSqlite = [&] { sqlite = secondsOf([&] { peer.work(number, firstKey, endKey); }); };
  if (localFirst) {
    runLocal();
    runSqlite();
  } else {
    runSqlite();
    runLocal();
  }
  std::printf("%6.2f %s (local %.0f ms, SQLite %.0f ms)\n", local / sqlite, benchLabels[number],
              local * 1000, sqlite * 1000);
  std::fflush(stdout);
  return local / sqlite;
}

void printSummary(const std::vector<std::vector<double>>& ratios, int passes) {
  std::printf("== time ratio local / SQLite over %d passes: min max\n", passes);
  const auto range = [&](int number) {
    const auto mm = std::minmax_element(ratios[number].begin(), ratios[number].end());
    return std::make_pair(*mm.first, *mm.second);
  };
  for (int number = 0; number < benchFunctionCount; ++number) {
    const auto r = range(number);
    std::printf("%6.2f %6.2f %s\n", r.first, r.second, benchLabels[number]);
  }
  for (const goal& g : goals) {
    const auto r = range(g.number);
    std::printf("%6.2f %6.2f %s (goal <= %.1f)\n", r.first, r.second, g.label, g.atMost);
  }
}

}  // namespace

int sqliteMain(int argc, char** argv) {
  const int passes = argc > 2 ? std::atoi(argv[2]) : 3;
  if (argc < 2 || passes < 1 || passes > 100) {
    std::printf("usage: osbench_sqlite directory [passes]\n");
    return argc < 2 ? 0 : 1;
  }
  namespace fs = boost::filesystem;
  const fs::path directory(argv[1]);
  try {
    fs::create_directories(directory / "local");
    client::databaseOpenParams params;
    client::database_ptr db =
        openBenchDatabase(wideOfUtf8((directory / "local" / "test.bdf").string().c_str()), params);
    client::table_ptr tb = client::openTablePtr(db, L"user");
    sqlitePeer peer((directory / "sqlite.db").string());
    std::vector<std::vector<double>> ratios(benchFunctionCount);
    for (int pass = 1; pass <= passes; ++pass) {
      std::printf("== pass %d: time ratio local / SQLite\n", pass);
      for (int number = 0; number < benchFunctionCount; ++number)
        ratios[number].push_back(compareWorkload(db, tb, peer, number, (pass + number) % 2 == 0));
    }
    printSummary(ratios, passes);
  } catch (const rtl::exception& e) {
    std::printf("Error ! %s\n", utf8Of(e.message).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::printf("Error ! %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace qlm::bench

int main(int argc, char** argv) {
  const int code = qlm::bench::sqliteMain(argc, argv);
  std::fflush(stdout);
  return code;
}
