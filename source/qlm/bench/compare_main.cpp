// osbench_compare: what the client library costs, measured in one run. The
// benchmark's workloads go through the library (osbench_32's code) and the
// same requests straight through BTRCALLID (osbench_direct's code) in one
// process against one server, alternating in chunks of 1000 keys, so that
// the noise of a shared machine falls on both sides alike.
//
//   osbench_compare databaseUri processNumber [rounds]
//
// The library works on the keys of processNumber, the direct side on those
// of processNumber + 1. Each round prints, per workload, the time ratio
// library / direct and both times; copies side by side need process
// numbers two apart.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_command.h"
#include "qlm/bench/bench_schema.h"
#include "qlm/bench/bench_text.h"
#include "qlm/bench/bench_workloads.h"
#include "qlm/bench/direct_workloads.h"

namespace qlm::bench {

namespace {

const int chunkKeys = 1000;
// Client ids of the direct side: apart from the library's slots (0 to 49).
const std::uint16_t directClientSlot = 100;

std::string firstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// Both sides of one workload over the whole key range, in chunks whose
// order alternates.
void compareFunction(const client::database_ptr& db, const client::table_ptr& tb,
                     directTable& t, int libraryFirst, int directFirst, int round, int number) {
  if (insertsRecords(number)) {
    deleteRecordRange(db, tb, libraryFirst, libraryFirst + benchItemCount);
    directDeleteRange(t, directFirst, directFirst + benchItemCount);
  }
  double library = 0;
  double direct = 0;
  for (int offset = 0, chunk = 0; offset < benchItemCount; offset += chunkKeys, ++chunk) {
    const auto libraryChunk = [&] {
      library += secondsOf([&] {
        benchWork(number, db, tb, libraryFirst + offset, libraryFirst + offset + chunkKeys);
      });
    };
    const auto directChunk = [&] {
      direct += secondsOf(
          [&] { directWork(number, t, directFirst + offset, directFirst + offset + chunkKeys); });
    };
    if ((chunk + round) % 2 == 0) {
      libraryChunk();
      directChunk();
    } else {
      directChunk();
      libraryChunk();
    }
  }
  std::printf("%6.2f %s (library %.0f ms, direct %.0f ms)\n", library / direct,
              benchLabels[number], library * 1000, direct * 1000);
}

// One round: every workload, a failing one reported and skipped.
void compareRound(const client::database_ptr& db, const client::table_ptr& tb, directTable& t,
                  int libraryFirst, int directFirst, int round) {
  for (int number = 0; number < benchFunctionCount; ++number) {
    try {
      compareFunction(db, tb, t, libraryFirst, directFirst, round, number);
    } catch (const rtl::exception& e) {
      std::printf("     - %s: Error ! %s\n", benchLabels[number],
                  firstLineOf(utf8Of(e.message)).c_str());
    } catch (const engineError& e) {
      std::printf("     - %s: Error ! %s\n", benchLabels[number], e.what());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int compareMain(const std::vector<std::wstring>& args) {
  // The benchmark's own command line with "all functions" for the rounds.
  std::vector<std::wstring> commandArgs(args.begin(),
                                        args.begin() + std::min<std::size_t>(3, args.size()));
  commandArgs.push_back(L"-1");
  benchCommand command;
  std::wstring error;
  const commandParse parse = parseBenchCommand(commandArgs, command, error);
  const long long rounds = args.size() > 3 ? decimalOf(args[3]) : 1;
  if (parse == commandParse::usage || rounds < 1 || rounds > 1000) {
    std::printf("usage: osbench_compare databaseUri processNumber [rounds]\n");
    return parse == commandParse::usage ? 0 : 1;
  }
  if (parse == commandParse::error || command.end > INT_MAX - benchItemCount) {
    std::printf("Error ! %s\n", error.empty() ? "processNumber too large" : utf8Of(error).c_str());
    return 1;
  }
  try {
    client::databaseOpenParams params;
    client::database_ptr db = openBenchDatabase(command.uri, params);
    client::table_ptr tb = client::openTablePtr(db, L"user");
    directTable t(directTableUri(command.uri), directClientSlot);
    for (int round = 1; round <= rounds; ++round) {
      std::printf("== round %d: time ratio library / direct\n", round);
      compareRound(db, tb, t, command.first, command.end, round);
    }
  } catch (const rtl::exception& e) {
    // Its text is in `message`; an engine error ends the program through
    // runBenchProgram.
    std::printf("Error ! %s\n", utf8Of(e.message).c_str());
    return 1;
  }
  return 0;
}

}  // namespace qlm::bench

int main(int argc, char** argv) {
  return qlm::bench::runBenchProgram(argc, argv, qlm::bench::compareMain);
}
