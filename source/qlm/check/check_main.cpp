// The check program's entry point: the test framework's runner with the
// program's own init hook. The framework takes its options from the command
// line; the program's "--host=" comes after "--".

#include "qlm/check/check_runner.h"

#include <boost/test/unit_test.hpp>

namespace {

// The shared framework library's init hook takes no arguments; the command
// line that is left after the framework's own options is on the master
// suite.
bool initCheckProgram() {
  boost::unit_test::master_test_suite_t& master = boost::unit_test::framework::master_test_suite();
  qlm::check::initCheckSuite(master.argc, master.argv);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  return boost::unit_test::unit_test_main(&initCheckProgram, argc, argv);
}
