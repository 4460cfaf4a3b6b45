// osclsrv as a program: its command line, its one-line errors, a clean
// stop on SIGTERM; and the test fixture's server, which ends with its test.

#define BOOST_TEST_MODULE engine_server_process
#include <boost/test/unit_test.hpp>

#include "engine_calls.h"
#include "server_process.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using qlm::tests::serverProcess;

namespace {

// One line ending in a newline, starting with the program's name.
bool isOneLineError(const std::string& text) {
  // The first newline must also be the last character, so a second line or a missing newline
  // fails. Empty text is turned away by the prefix test: for it find() gives npos and size() - 1
  // wraps to the same value.
  return text.compare(0, 9, "osclsrv: ") == 0 && text.find('\n') == text.size() - 1;
}

// Every name under `directory`, sorted.
std::vector<std::string> directoryListing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : boost::filesystem::recursive_directory_iterator(directory))
    names.push_back(entry.path().string());
  // Directory iteration has no fixed order; sorting lets two listings be compared element by
  // element.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

BOOST_AUTO_TEST_CASE(version_and_the_lines_at_start_and_at_a_clean_stop) {
  std::string error;
  std::string output;
  BOOST_TEST(serverProcess::runToEnd({"--version"}, error, &output) == 0);
  BOOST_TEST(output == "osclsrv 1.2, wire protocol 2\n");
  BOOST_TEST(error.empty(), error);

  // startAndStop removes nothing, unlike a serverProcess object, so this case picks the directory
  // itself and deletes it at the end.
  const std::string directory =
      (boost::filesystem::temp_directory_path() /
       boost::filesystem::unique_path("osclsrv-test-%%%%-%%%%-%%%%"))
          .string();
  BOOST_TEST(serverProcess::startAndStop({"--datadir", directory, "--port", "0"}, error) == 0);
  // Exactly two lines: the start (version, address, directory) and the stop.
  const std::size_t firstEnd = error.find('\n');
  // Without a newline, firstEnd + 1 would wrap to 0 and the whole text would be taken for the stop
  // line.
  BOOST_REQUIRE_MESSAGE(firstEnd != std::string::npos, error);
  const std::string start = error.substr(0, firstEnd);
  const std::string stop = error.substr(firstEnd + 1);
  // 42 is the length of the literal; the two must change together, or compare() sees different
  // lengths and fails.
  BOOST_TEST(start.compare(0, 42, "osclsrv 1.2, wire protocol 2: listening on") == 0, start);
  BOOST_TEST(start.find(" 127.0.0.1:") != std::string::npos, start);
  // canonical() resolves symbolic links and throws for a missing path, so the directory must still
  // exist after the stop.
  BOOST_TEST(start.find(boost::filesystem::canonical(directory).string()) != std::string::npos,
             start);
  // `stop` holds everything after the first newline, so this also proves that no third line
  // follows.
  BOOST_TEST(isOneLineError(stop), stop);
  BOOST_TEST(stop.find("stopped") != std::string::npos, stop);
  boost::system::error_code ignored;
  boost::filesystem::remove_all(directory, ignored);
}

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
      // Status 2 marks a bad command line; the failures in the next case give 1. A server that
      // accepted the arguments and ran on silently would be killed after 30 seconds and show up as
      // 128 + 9 = 137.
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
  // The data directory is a fresh name beside the running server's, which leaves the port as the
  // only conflict.
  BOOST_TEST(serverProcess::runToEnd({"--datadir", elsewhere, "--port",
                                      std::to_string(running.port())},
                                     error) == 1);
  BOOST_TEST(isOneLineError(error), error);
  BOOST_TEST(error.find(std::to_string(running.port())) != std::string::npos);

  // The running server's directory is in use by it: refused before
  // anything in it is touched (its storage's log file is not rotated).
  const std::vector<std::string> before = directoryListing(running.dataDirectory());
  // Port 0 rules out a port clash, so the refusal can come only from the directory.
  BOOST_TEST(serverProcess::runToEnd({"--datadir", running.dataDirectory(), "--port", "0"},
                                     error) == 1);
  BOOST_TEST(isOneLineError(error), error);
  BOOST_TEST(error.find("in use by another server") != std::string::npos, error);
  BOOST_TEST(directoryListing(running.dataDirectory()) == before, boost::test_tools::per_element());

  // A file where the directory should be.
  const std::string file = elsewhere + ".file";
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before the server looks at it.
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
  BOOST_REQUIRE_EQUAL(t.createAndOpen(uri), 0);
  BOOST_REQUIRE_EQUAL(t.insert(qlm::tests::makeRecord(1, "committed")), 0);
  BOOST_REQUIRE_EQUAL(c.call(19 + 1700), 0);
  // This insert belongs to the transaction begun by the call above, which is still open when the
  // server is stopped.
  BOOST_REQUIRE_EQUAL(t.insert(qlm::tests::makeRecord(2, "never committed")), 0);
  BOOST_TEST(server.stop() == 0);

  // stop() has already cleared the pid, so this only starts the server, on the same directory but
  // a new port; the URI has to be built again below.
  server.restart();  // the storage was closed properly and opens again
  qlm::tests::client after(2);
  qlm::tests::table reopened(after);
  BOOST_REQUIRE_EQUAL(reopened.open(server.uri("stop?dbfile=t.dat")), 0);
  BOOST_TEST(reopened.count() == 1u);
  // Status 4 means the key was not found: the open transaction's record did not survive the stop.
  BOOST_TEST(reopened.read(5, 2) == 4);
  BOOST_TEST(server.stop() == 0);
}

namespace {

// Whether a process is gone (or only a zombie waiting for its reaper).
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The command name stands in parentheses and may itself contain some, so the last one is
  // searched for. In "123 (osclsrv) S 1" it is at index 12 and the state letter at 14.
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

BOOST_AUTO_TEST_CASE(a_test_server_ends_with_the_test_process_however_it_ends) {
  // A test process (here a forked child) starts its server and dies
  // without running a destructor: the server must not outlive it.
  for (const int how : {SIGABRT, SIGKILL}) {
    BOOST_TEST_CONTEXT("signal " << how) {
      // The parent chooses the name because the child dies without cleaning up, and the directory
      // must be removed from here.
      const std::string directory =
          (boost::filesystem::temp_directory_path() /
           boost::filesystem::unique_path("osclsrv-test-%%%%-%%%%-%%%%"))
              .string();
      int report[2];
      BOOST_REQUIRE(::pipe(report) == 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(report[0]);
        ::signal(SIGABRT, SIG_DFL);
        // Stays -1 if the constructor throws; the parent then fails at its check for a positive
        // pid.
        pid_t server = -1;
        try {
          server = (new serverProcess({}, 0, directory))->pid();  // never destroyed
        } catch (...) {
        }
        (void)!::write(report[1], &server, sizeof server);
        ::kill(::getpid(), how);
        ::_exit(1);
      }
      ::close(report[1]);
      pid_t server = -1;
      // The parent's write end is closed by now, so a child that dies before reporting gives end
      // of file here instead of a hang.
      BOOST_REQUIRE(::read(report[0], &server, sizeof server) == sizeof server);
      ::close(report[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      BOOST_REQUIRE(server > 0);
      bool gone = false;
      // The server is a grandchild that waitpid cannot wait for here, so /proc is polled: up to
      // 100 tries, 100 ms apart, about 10 seconds.
      for (int tries = 0; tries < 100 && !(gone = processGone(server)); ++tries)
        ::usleep(100 * 1000);
      // A check that does not end the case, so that a surviving server is still killed and the
      // directory removed.
      BOOST_TEST(gone);
      if (!gone) ::kill(server, SIGKILL);
      boost::system::error_code ignored;
      boost::filesystem::remove_all(directory, ignored);
    }
  }
}
