// osbench_32: times nine record workloads against the table "user" of one
// database through the high-level API, on the 20000 keys its process number
// selects, so that copies with different process numbers can run side by
// side. It creates the database and its schema when they are missing.
//
//   osbench_32 databaseUri processNumber functionNumber [noDelete]

#include <boost/bind/bind.hpp>
#include <boost/version.hpp>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_schema.h"
#include "qlm/bench/bench_text.h"
#include "qlm/bench/bench_workloads.h"
#include "qlm/db/protocol/nubo/client/oslboostapi"

namespace qlm {
namespace bench {

namespace {

using client::database_ptr;
using client::table_ptr;

const int itemCount = 20000;

const char* const labels[] = {
    ": Insert",
    ": Insert in transaction. 20rec x 1000times.",
    ": Insert by bulkmode. 20rec x 1000times.",
    ": read each record.",
    ": read each record with snapshpot.",
    ": read range. 20rec x 1000times.",
    ": read range with snapshot. 20rec x 1000times.",
    ": update.",
    ": update in transaction. 20rec x 1000times.",
};
const int functionCount = 9;

void printUsage() {
  std::printf(
      "usage: ostrelBench databaseUri processNumber functionNumber\n"
      " \t --- Below is list of functionNumber  ---\n"
      "\t-1: all function\n"
      "\t 0: Insert\n"
      "\t 1: Insert in transaction. 20rec x 1000times\n"
      "\t 2: Insert by bulkmode. 20rec x 1000times\n"
      "\t 3: read each record\n"
      "\t 4: read each record with snapshpot\n"
      "\t 5: read range. 20rec x 1000times\n"
      "\t 6: read range with snapshpot. 20rec x 1000times\n"
      "\t 7: update\n"
      "\t 8: update in transaction. 20rec x 1000times\n"
      "exsample : ostrelBench \"nubo://localhost/test?dbfile=test.bdf\" 0 -1\n");
}

void printRule() { std::printf("----------------------------------------\r\n"); }

void printHeader(const std::wstring& uri) {
  std::printf("Start Bench mark Insert Items = %d\r\n", itemCount);
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  std::printf("%s", ctime_r(&now, when) ? when : "\n");
  std::printf("%s\r\n", utf8Of(uri).c_str());
  std::printf("BOOST_VERSION = %s\r\n", BOOST_LIB_VERSION);
  printRule();
}

// One selected function: the delete before the inserts (unless asked not
// to), then the timed work.
void runFunction(int number, const database_ptr& db, const table_ptr& tb, int first, int end,
                 bool noDelete) {
  if (number <= 2 && !noDelete) deleteRecordRange(db, tb, first, end);
  boost::function<void()> work;
  using boost::placeholders::_1;
  switch (number) {
    case 0: work = boost::bind(insertBench, db, tb, first, end, modePlain, 1); break;
    case 1: work = boost::bind(insertBench, db, tb, first, end, modeTransaction, 20); break;
    case 2: work = boost::bind(insertBench, db, tb, first, end, modeBulk, 20); break;
    case 3: work = boost::bind(readEachBench, db, tb, first, end, modePlain); break;
    case 4: work = boost::bind(readEachBench, db, tb, first, end, modeSnapshot); break;
    case 5: work = boost::bind(readRangeBench, db, tb, first, end, 20, modePlain); break;
    case 6: work = boost::bind(readRangeBench, db, tb, first, end, 20, modeSnapshot); break;
    case 7: work = boost::bind(updateBench, db, tb, first, end, modePlain, 1); break;
    case 8: work = boost::bind(updateBench, db, tb, first, end, modeTransaction, 20); break;
  }
  benchRun(work, labels[number]);
}

void run(const std::wstring& uri, int first, int end, int function, bool noDelete) {
  database_ptr db = client::createDatabasePtr();
  if (!db)
    client::nstable::throwError(L"No engine library can be loaded",
                                client::database::createStatus());
  client::databaseOpenParams params;
  params.setUri(uri.c_str());
  params.mode = -2;
  params.type = 0;
  if (!db->open(params.uri, params.type, params.mode, nullptr, nullptr))
    createAndOpenDatabase(db, params);
  printHeader(uri);
  client::openDatabaseByUri(db, params);
  table_ptr tb = client::openTablePtr(db, L"user");
  for (int number = 0; number < functionCount; ++number)
    if (function == -1 || function == number) runFunction(number, db, tb, first, end, noDelete);
  printRule();
  tb.reset();
  db.reset();
}

void printError(const std::wstring& message) {
  std::printf("Error ! %s\n", utf8Of(message).c_str());
}

}  // namespace

int benchMain(const std::vector<std::wstring>& args) {
  if (args.size() < 4) {
    printUsage();
    return 0;
  }
  const std::wstring& uri = args[1];
  const long long process = decimalOf(args[2]);
  const long long functionNumber = decimalOf(args[3]);
  const bool noDelete = args.size() > 4 && decimalOf(args[4]) != 0;
  // The keys are the 4-byte field "id": a range that does not fit would
  // wrap around into another process's keys.
  const long long first = process * itemCount + 1;
  if (process < INT_MIN / itemCount || first + itemCount > INT_MAX) {
    printError(L"processNumber " + args[2] + L" gives keys outside the range of \"id\"");
    return 1;
  }
  if (uri.size() >= client::databaseOpenParams::uriCapacity) {
    printError(L"databaseUri is longer than 259 characters");
    return 1;
  }
  const int function =
      functionNumber < -1 || functionNumber >= functionCount ? functionCount
                                                             : static_cast<int>(functionNumber);
  try {
    run(uri, static_cast<int>(first), static_cast<int>(first + itemCount), function, noDelete);
  } catch (const rtl::exception& e) {
    printError(e.message);
    return 1;
  }
  return 0;
}

}  // namespace bench
}  // namespace qlm

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(qlm::bench::wideOfUtf8(argv[i]));
  const int code = qlm::bench::benchMain(args);
  std::fflush(stdout);
  return code;
}
