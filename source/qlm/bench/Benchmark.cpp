/*
 * Keeps one start point for the process in a function-local static, which benchStart overwrites
 * and benchElapsedMilliseconds subtracts from the current time. benchRun puts the work between the
 * two, so a benchStart made inside the work would move the start of the outer measurement.
 * OSBENCH_BOOST_TIMER decides at compile time which clock stands behind the same functions.
 */
#include "qlm/bench/Benchmark.h"

#include <chrono>
#include <cstdio>

#ifdef OSBENCH_BOOST_TIMER
#include <boost/timer/timer.hpp>
#endif

namespace qlm::bench {

namespace {

#ifdef OSBENCH_BOOST_TIMER
boost::timer::cpu_timer& timer() {
  static boost::timer::cpu_timer instance;
  return instance;
}
#else
std::chrono::steady_clock::time_point& startTime() {
  static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}
#endif

}  // namespace

void benchStart() {
#ifdef OSBENCH_BOOST_TIMER
  timer().start();
#else
  startTime() = std::chrono::steady_clock::now();
#endif
}

int benchElapsedMilliseconds() {
#ifdef OSBENCH_BOOST_TIMER
  // The wall time is in nanoseconds, and the division truncates: 1999999 gives 1 millisecond.
  return static_cast<int>(timer().elapsed().wall / 1000000);
#else
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - startTime())
                              .count());
#endif
}

void benchReport(bool success, const char* label) {
  if (!success) {
    std::printf("Erorr %s\n", label);
    return;
  }
  std::printf("%d msec %s\n", benchElapsedMilliseconds(), label);
#ifdef OSBENCH_BOOST_TIMER
  std::printf("%s\r\n", timer().format(6).c_str());
#endif
}

void benchRun(const boost::function<void()>& work, const char* label) {
  benchStart();
  work();
  benchReport(true, label);
}

}  // namespace qlm::bench
