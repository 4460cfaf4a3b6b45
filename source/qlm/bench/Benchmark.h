#ifndef QLM_BENCH_BENCHMARK_H
#define QLM_BENCH_BENCHMARK_H

// The timing of the benchmark: one measurement at a time, started by
// benchStart and printed by benchReport as "<milliseconds> msec <label>".
// Milliseconds are elapsed (wall-clock) time from a monotonic clock: the
// work mostly waits for the server, so processor time would hide it. A
// build with OSBENCH_BOOST_TIMER measures with Boost.Timer's cpu_timer and
// prints the timer's own report line after each result as well.
//
// One thread; the state is the start of the measurement under way.

#include <boost/function.hpp>

#include <chrono>

namespace qlm::bench {

void benchStart();
// Elapsed milliseconds since benchStart.
int benchElapsedMilliseconds();
// "%d msec %s\n" on success, "Erorr %s\n" otherwise, on standard output.
void benchReport(bool success, const char* label);
// benchStart, the work, benchReport. An exception from the work leaves
// benchRun and prints nothing.
void benchRun(const boost::function<void()>& work, const char* label);

// The elapsed seconds of one call of `work`, from a monotonic clock: the
// programs that set two sides against each other add these up per side.
template <class work>
double secondsOf(work w) {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  w();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qlm::bench

#endif
