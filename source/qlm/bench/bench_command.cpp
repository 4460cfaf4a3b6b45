/*
 * Turns an argument list into a key range and a function selection, then drives the selected
 * functions over that range. parseBenchCommand fills the benchCommand that benchRunSelected reads.
 * The clearing and the work come in as callbacks, so one loop serves programs that reach the
 * engine in different ways. runBenchProgram surrounds a program's body with the argument
 * conversion, a last catch and the flush.
 */
#include "qlm/bench/bench_command.h"

#include <climits>
#include <cstdio>
#include <exception>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_text.h"

namespace qlm::bench {

const char* const benchLabels[benchFunctionCount] = {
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

namespace {
// Characters of a URI the open parameters hold, terminator excluded.
const std::size_t maxUriLength = 259;
}  // namespace

commandParse parseBenchCommand(const std::vector<std::wstring>& args, benchCommand& out,
                               std::wstring& error) {
  if (args.size() < 4) return commandParse::usage;
  out.uri = args[1];
  const long long process = decimalOf(args[2]);
  const long long function = decimalOf(args[3]);
  out.noDelete = args.size() > 4 && decimalOf(args[4]) != 0;
  // A range that does not fit the 4-byte "id" would wrap around into
  // another process's keys.
  const long long first = process * benchItemCount + 1;
  // Process 0 gets the keys 1 to 20000 and process 1 gets 20001 to 40000. The upper test is made
  // on the end key: process 107373 ends at 2147480001 and fits, while 107374 would end at
  // 2147500001 and is refused.
  if (process < INT_MIN / benchItemCount || first + benchItemCount > INT_MAX) {
    error = L"processNumber " + args[2] + L" gives keys outside the range of \"id\"";
    return commandParse::error;
  }
  if (out.uri.size() > maxUriLength) {
    error = L"databaseUri is longer than 259 characters";
    return commandParse::error;
  }
  out.first = static_cast<int>(first);
  out.end = static_cast<int>(first + benchItemCount);
  // A number outside -1 to 8 is not an error: it becomes 9, which selects no function.
  out.function = function < -1 || function >= benchFunctionCount ? benchFunctionCount
                                                                 : static_cast<int>(function);
  return commandParse::run;
}

void benchRunSelected(const benchCommand& command,
                      const boost::function<void(int first, int end)>& clearRange,
                      const boost::function<void(int number, int first, int end)>& work) {
  for (int number = 0; number < benchFunctionCount; ++number) {
    if (!command.selects(number)) continue;
    // The clearing stays outside benchRun so that its time is not counted as insert time.
    if (insertsRecords(number) && !command.noDelete) clearRange(command.first, command.end);
    benchRun([&] { work(number, command.first, command.end); }, benchLabels[number]);
  }
}

int runBenchProgram(int argc, char** argv, int (*body)(const std::vector<std::wstring>&)) {
  int code = 1;
  try {
    code = body(wideArguments(argc, argv));
  } catch (const std::exception& e) {
    std::printf("Error ! %s\n", e.what());
  }
  std::fflush(stdout);
  return code;
}

}  // namespace qlm::bench
