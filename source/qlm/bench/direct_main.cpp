// osbench_direct: the benchmark's nine workloads sent straight through the
// engine entry BTRCALLID (direct_workloads.h), timed and printed in
// osbench_32's format. Comparing the two programs' times on one server
// shows what the client library costs.
//
//   osbench_direct databaseUri processNumber functionNumber [noDelete]
//
// It works on the table file "user" that osbench_32 creates (run osbench_32
// once first).

#include <cstdio>
#include <string>
#include <vector>

#include "qlm/bench/Benchmark.h"
#include "qlm/bench/bench_command.h"
#include "qlm/bench/bench_text.h"
#include "qlm/bench/direct_workloads.h"

namespace qlm::bench {

int directMain(const std::vector<std::wstring>& args) {
  benchCommand command;
  std::wstring error;
  switch (parseBenchCommand(args, command, error)) {
    case commandParse::usage:
      std::printf("usage: osbench_direct databaseUri processNumber functionNumber [noDelete]\n"
                  "(the work of osbench_32, straight through BTRCALLID; run osbench_32 first)\n");
      return 0;
    case commandParse::error:
      std::printf("Error ! %s\n", utf8Of(error).c_str());
      return 1;
    case commandParse::run:
      break;
  }
  // An engine error ends the program through runBenchProgram.
  directTable t(directTableUri(command.uri), 0);
  std::printf("Start direct Bench mark Insert Items = %d\r\n", benchItemCount);
  std::printf("----------------------------------------\r\n");
  benchRunSelected(
      command, [&](int first, int end) { directDeleteRange(t, first, end); },
      [&](int number, int first, int end) { directWork(number, t, first, end); });
  std::printf("----------------------------------------\r\n");
  return 0;
}

}  // namespace qlm::bench

int main(int argc, char** argv) {
  return qlm::bench::runBenchProgram(argc, argv, qlm::bench::directMain);
}
