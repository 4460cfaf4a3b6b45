// The benchmark's timing: a measurement is elapsed time, so work that waits
// (as the benchmark's work waits for the server) is counted in full.

#define BOOST_TEST_MODULE bench_timing
#include <boost/test/unit_test.hpp>

#include <chrono>
#include <thread>

#include "qlm/bench/Benchmark.h"

BOOST_AUTO_TEST_CASE(time_spent_waiting_counts) {
  qlm::bench::benchStart();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const int elapsed = qlm::bench::benchElapsedMilliseconds();
  BOOST_TEST(elapsed >= 115);
  // A restart begins a new measurement.
  qlm::bench::benchStart();
  BOOST_TEST(qlm::bench::benchElapsedMilliseconds() < elapsed);
}
