#ifndef QLM_BENCH_BENCH_COMMAND_H
#define QLM_BENCH_BENCH_COMMAND_H

// The benchmark's command line, shared by osbench_32 and its counterpart
// that sends the same work straight to the engine entry:
//
//   databaseUri processNumber functionNumber [noDelete]
//
// the labels of the nine timed functions, and the run of the functions a
// command selects and the program entry that the benchmark programs share.

#include <boost/function.hpp>

#include <string>
#include <vector>

namespace qlm::bench {

// Records per function and run; also the width of a process's key range.
const int benchItemCount = 20000;
const int benchFunctionCount = 9;
extern const char* const benchLabels[benchFunctionCount];

// Whether function `number` inserts: the three insert functions (0 to 2)
// start on a key range cleared of an earlier run's records.
inline bool insertsRecords(int number) { return number <= 2; }

struct benchCommand {
  std::wstring uri;
  int first = 0;     // first key of the range
  int end = 0;       // one past the last key
  int function = 0;  // -1 all, 0 to 8 one, benchFunctionCount none
  bool noDelete = false;

  bool selects(int number) const { return function == -1 || function == number; }
};

enum class commandParse { run, usage, error };

// Reads the arguments (args[0] is the program). Fewer than three give
// usage. Numbers are read as wcstol reads them (no digits: 0). A process
// number whose keys do not fit the 4-byte "id", or a URI longer than 259
// characters, gives error with the reason in error.
commandParse parseBenchCommand(const std::vector<std::wstring>& args, benchCommand& out,
                               std::wstring& error);

// The functions the command selects, in number order, on its key range:
// the range cleared before an insert function (unless the command says
// noDelete), then the function timed and printed under its label
// (benchRun).
void benchRunSelected(const benchCommand& command,
                      const boost::function<void(int first, int end)>& clearRange,
                      const boost::function<void(int number, int first, int end)>& work);

// A benchmark program's main: `body` with the arguments as wide text; its
// exit code is returned once standard output is flushed. A standard
// exception that leaves `body` (the engine's errors among them) is printed
// as "Error ! " and its text, and gives 1.
int runBenchProgram(int argc, char** argv, int (*body)(const std::vector<std::wstring>&));

}  // namespace qlm::bench

#endif
