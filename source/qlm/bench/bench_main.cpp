// osbench_32: times nine record workloads against the table "user" of one
// database through the high-level API, on the 20000 keys its process number
// selects, so that copies with different process numbers can run side by
// side. It creates the database and its schema when they are missing.
//
//   osbench_32 databaseUri processNumber functionNumber [noDelete]

#include <boost/version.hpp>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_command.h"
#include "qlm/bench/bench_schema.h"
#include "qlm/bench/bench_text.h"
#include "qlm/bench/bench_workloads.h"
#include "qlm/db/protocol/nubo/client/oslboostapi"

namespace qlm::bench {

namespace {

using client::database_ptr;
using client::table_ptr;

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

// Printed once openBenchDatabase has succeeded, so a failure in there shows its error without a
// header.
void printHeader(const std::wstring& uri) {
  std::printf("Start Bench mark Insert Items = %d\r\n", benchItemCount);
  const std::time_t now = std::time(nullptr);
  char when[64] = "";
  // The text from ctime_r already ends in a newline, which is why the format has none and the
  // fallback is a bare newline.
  std::printf("%s", ctime_r(&now, when) ? when : "\n");
  std::printf("%s\r\n", utf8Of(uri).c_str());
  std::printf("BOOST_VERSION = %s\r\n", BOOST_LIB_VERSION);
  printRule();
}

void printError(const std::wstring& message) {
  std::printf("Error ! %s\n", utf8Of(message).c_str());
}

// Opens the database, runs the selected functions and closes again. Failures leave as exceptions
// for benchMain to print; the closing rule is then missing from the output.
void run(const benchCommand& command) {
  client::databaseOpenParams params;
  database_ptr db = openBenchDatabase(command.uri, params);
  printHeader(command.uri);
  // Opens with what openBenchDatabase left in params: mode -2 for a database that was already
  // there, -4 for one it has just created.
  client::openDatabaseByUri(db, params);
  table_ptr tb = client::openTablePtr(db, L"user");
  // Both callbacks hold db and tb by reference. That works because benchRunSelected calls them
  // before it returns, while the two are still set.
  benchRunSelected(
      command, [&](int first, int end) { deleteRecordRange(db, tb, first, end); },
      [&](int number, int first, int end) { benchWork(number, db, tb, first, end); });
  printRule();
  // The table was opened through the database, so it is released first. When an exception skips
  // these lines, the locals are destroyed in the same order, tb before db.
  tb.reset();
  db.reset();
}

}  // namespace

int benchMain(const std::vector<std::wstring>& args) {
  benchCommand command;
  std::wstring error;
  switch (parseBenchCommand(args, command, error)) {
    case commandParse::usage: printUsage(); return 0;
    case commandParse::error: printError(error); return 1;
    case commandParse::run: break;
  }
  try {
    run(command);
  } catch (const rtl::exception& e) {
    printError(e.message);
    return 1;
  }
  return 0;
}

}  // namespace qlm::bench

int main(int argc, char** argv) {
  return qlm::bench::runBenchProgram(argc, argv, qlm::bench::benchMain);
}
