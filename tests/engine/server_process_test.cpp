// osclsrv as a program: its command line, its one-line errors, and a clean
// stop on SIGTERM.

#define BOOST_TEST_MODULE engine_server_process
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>
#include <vector>

using qlm::tests::serverProcess;

namespace {

// One line ending in a newline, starting with the program's name.
bool isOneLineError(const std::string& text) {
  return text.compare(0, 9, "osclsrv: ") == 0 && text.find('\n') == text.size() - 1;
}

}  // namespace

BOOST_AUTO_TEST_CASE(bad_command_lines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--datadir"},
      {"--port", "70000", "--datadir", "/tmp/x"},
      {"--listen", "127.0.0.1:", "--datadir", "/tmp/x"},
      {"--cache-mb", "0", "--datadir", "/tmp/x"},
      {"--cache-mb", "lots", "--datadir", "/tmp/x"},
      {"--max-connections", "0", "--datadir", "/tmp/x"},
      {"--max-connections", "-5", "--datadir", "/tmp/x"},
      {"--stall-timeout", "0", "--datadir", "/tmp/x"},
      {"--stall-timeout", "99999999999", "--datadir", "/tmp/x"},
      {"--port", "1"},  // no data directory
  };
  for (const auto& arguments : cases) {
    BOOST_TEST_CONTEXT(arguments.front()) {
      std::string error;
      BOOST_TEST(serverProcess::runToEnd(arguments, error) == 2);
      BOOST_TEST(isOneLineError(error), error);
    }
  }
}

BOOST_AUTO_TEST_CASE(used_port_and_unusable_data_directory) {
  serverProcess running;
  std::string error;
  const std::string elsewhere =
      (boost::filesystem::path(running.dataDirectory()).parent_path() /
       boost::filesystem::unique_path("osclsrv-test-%%%%-%%%%"))
          .string();
  BOOST_TEST(serverProcess::runToEnd({"--datadir", elsewhere, "--port",
                                      std::to_string(running.port())},
                                     error) == 1);
  BOOST_TEST(isOneLineError(error), error);
  BOOST_TEST(error.find(std::to_string(running.port())) != std::string::npos);

  // The running server's directory is in use by it.
  BOOST_TEST(serverProcess::runToEnd({"--datadir", running.dataDirectory(), "--port", "0"},
                                     error) == 1);
  BOOST_TEST(isOneLineError(error), error);

  // A file where the directory should be.
  const std::string file = elsewhere + ".file";
  std::ofstream(file) << "x";
  BOOST_TEST(serverProcess::runToEnd({"--datadir", file, "--port", "0"}, error) == 1);
  BOOST_TEST(isOneLineError(error), error);
  boost::filesystem::remove(file);
  boost::system::error_code ignored;
  boost::filesystem::remove_all(elsewhere, ignored);
}

BOOST_AUTO_TEST_CASE(stops_cleanly_on_sigterm_with_clients_connected) {
  serverProcess server;
  const std::string uri = server.uri("stop?dbfile=t.dat");
  qlm::tests::client c(1);
  qlm::tests::table t(c);
  BOOST_REQUIRE_EQUAL(c.create(uri), 0);
  BOOST_REQUIRE_EQUAL(t.open(uri), 0);
  BOOST_REQUIRE_EQUAL(t.insert(qlm::tests::makeRecord(1, "committed")), 0);
  BOOST_REQUIRE_EQUAL(c.call(19 + 1700), 0);
  BOOST_REQUIRE_EQUAL(t.insert(qlm::tests::makeRecord(2, "never committed")), 0);
  BOOST_TEST(server.stop() == 0);

  server.restart();  // the storage was closed properly and opens again
  qlm::tests::client after(2);
  qlm::tests::table reopened(after);
  BOOST_REQUIRE_EQUAL(reopened.open(server.uri("stop?dbfile=t.dat")), 0);
  BOOST_TEST(reopened.count() == 1u);
  BOOST_TEST(reopened.read(5, 2) == 4);
  BOOST_TEST(server.stop() == 0);
}
