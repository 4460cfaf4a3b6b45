// osbench_32 run as a child process against a server of its own: the
// usage text, the function and process numbers at their edges, a failed
// insert and a failed verification, and one small run of a timed function.
// The same on a local database. Then the README's example program, run
// twice on one database (on the server and on a local path), and against a
// stopped server.

#define BOOST_TEST_MODULE bench_programs
#include <boost/test/unit_test.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "server_process.h"

namespace {

struct runResult {
  int exitCode;
  std::string output;
};

// Arguments are this test's own words: no quoting beyond single quotes.
runResult runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = program;
  for (const std::string& a : arguments) command += " '" + a + "'";
  command += " 2>&1";
  runResult result{-1, std::string()};
  FILE* pipe = ::popen(command.c_str(), "r");
  BOOST_REQUIRE(pipe != nullptr);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

runResult runBench(const std::vector<std::string>& arguments) {
  return runProgram(QLM_OSBENCH_PATH, arguments);
}

qlm::tests::serverProcess& server() {
  static qlm::tests::serverProcess process;
  return process;
}

std::string benchUri() { return server().uri("bench?dbfile=test.bdf"); }

const std::string rule = "----------------------------------------\r\n";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++found;
  return found;
}

}  // namespace

BOOST_AUTO_TEST_CASE(fewer_than_three_arguments_print_the_usage_alone) {
  const std::vector<std::vector<std::string>> cases = {{}, {"nubo://127.0.0.1:1/x"}, {"a", "0"}};
  for (const auto& arguments : cases) {
    const runResult run = runBench(arguments);
    BOOST_TEST(run.exitCode == 0);
    BOOST_TEST(run.output.find("usage: ostrelBench databaseUri processNumber functionNumber\n") == 0);
    BOOST_TEST(run.output.find("Start Bench") == std::string::npos);
  }
}

BOOST_AUTO_TEST_CASE(arguments_that_cannot_work_end_before_the_server_is_asked) {
  // Keys past the 4-byte "id", and a URI longer than the open parameters hold.
  const std::vector<std::vector<std::string>> cases = {
      {"nubo://127.0.0.1:1/x?dbfile=t", "200000", "0"},
      {"nubo://127.0.0.1:1/x?dbfile=t", "-200000", "0"},
      {"nubo://127.0.0.1:1/" + std::string(260, 'x'), "0", "0"}};
  for (const auto& arguments : cases) {
    const runResult run = runBench(arguments);
    BOOST_TEST(run.exitCode == 1);
    BOOST_TEST(run.output.find("Error ! ") == 0, run.output);
  }
}

// One sequence on one database: the first run creates it; later runs rely
// on what earlier ones left.
BOOST_AUTO_TEST_CASE(functions_on_one_database) {
  // Outside -1 to 8: header and rules, the database and table made, nothing timed.
  for (const std::string function : {"9", "-2"}) {
    const runResult run = runBench({benchUri(), "0", function});
    BOOST_TEST(run.exitCode == 0, run.output);
    BOOST_TEST(run.output.find("Start Bench mark Insert Items = 20000\r\n") == 0);
    BOOST_TEST(run.output.find(benchUri() + "\r\n") != std::string::npos);
    BOOST_TEST(count(run.output, rule) == 2);
    BOOST_TEST(run.output.find("msec") == std::string::npos);
  }

  // The smoke run: one function, one process, one timing line.
  const runResult insert = runBench({benchUri(), "0", "0"});
  BOOST_TEST(insert.exitCode == 0, insert.output);
  BOOST_TEST(std::regex_search(insert.output, std::regex(rule + "[0-9]+ msec : Insert\n" + rule)),
             insert.output);

  // A filtered range read over what it wrote.
  const runResult range = runBench({benchUri(), "0", "5"});
  BOOST_TEST(range.exitCode == 0, range.output);
  BOOST_TEST(std::regex_search(range.output, std::regex("[0-9]+ msec : read range\\. ")),
             range.output);

  // The same reads straight through the engine entry find what it wrote.
  const runResult direct = runProgram(QLM_OSBENCH_DIRECT_PATH, {benchUri(), "0", "3"});
  BOOST_TEST(direct.exitCode == 0, direct.output);
  BOOST_TEST(std::regex_search(direct.output, std::regex("[0-9]+ msec : read each record\\.\n")),
             direct.output);

  // Again without deleting first: the first key is a duplicate.
  const runResult again = runBench({benchUri(), "0", "0", "1"});
  BOOST_TEST(again.exitCode == 1);
  BOOST_TEST(again.output.find("Error ! [Insert record]") != std::string::npos, again.output);
  BOOST_TEST(again.output.find("Illegal duplicate key value") != std::string::npos, again.output);
  BOOST_TEST(again.output.find("msec") == std::string::npos);

  // A range nobody inserted fails on its first key.
  const runResult read = runBench({benchUri(), "3", "3"});
  BOOST_TEST(read.exitCode == 1);
  BOOST_TEST(read.output.find("Error ! read error.Can not found value 60001 = ") !=
                 std::string::npos,
             read.output);
}

BOOST_AUTO_TEST_CASE(a_local_database_is_created_and_served_in_process) {
  namespace fs = boost::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("osbench-%%%%-%%%%");
  const std::string uri = (folder / "bench" / "test.bdf").string();
  const runResult insert = runBench({uri, "0", "0"});
  BOOST_TEST(insert.exitCode == 0, insert.output);
  BOOST_TEST(std::regex_search(insert.output, std::regex(rule + "[0-9]+ msec : Insert\n" + rule)),
             insert.output);
  const runResult read = runBench({uri, "0", "3"});
  BOOST_TEST(read.exitCode == 0, read.output);
  fs::remove_all(folder);
}

// The large-table reads on a small scale: both lines printed, and nothing
// left in the temporary directory, neither the server's data nor the local
// database's files and store.
BOOST_AUTO_TEST_CASE(the_large_table_reads_leave_nothing_behind) {
  namespace fs = boost::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("osclbench-tmp-%%%%-%%%%");
  fs::create_directories(folder);
  const runResult run = runProgram(
      "TMPDIR='" + folder.string() + "' " QLM_OSCLBENCH_ENGINE_PATH,
      {"--only", "large", "--large", "20000", "--passes", "1"});
  BOOST_TEST(run.exitCode == 0, run.output);
  BOOST_TEST(count(run.output, " keyed read (5) at 20000 ") == 2u, run.output);
  std::vector<std::string> left;
  for (fs::directory_iterator it(folder), end; it != end; ++it)
    left.push_back(it->path().filename().string());
  BOOST_TEST(left.empty(), "left behind: " << left.size() << (left.empty() ? "" : " " + left[0]));
  fs::remove_all(folder);
}

#ifdef QLM_OSBENCH_SQLITE_PATH
// One pass of the comparison with SQLite: both sides do every workload and
// verify what they read, and the summary gives each goal's line.
BOOST_AUTO_TEST_CASE(the_sqlite_comparison_runs_every_workload_on_both_sides) {
  namespace fs = boost::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("osbench-sqlite-%%%%-%%%%");
  const runResult run = runProgram(QLM_OSBENCH_SQLITE_PATH, {folder.string(), "1"});
  fs::remove_all(folder);
  BOOST_TEST(run.exitCode == 0, run.output);
  BOOST_TEST(count(run.output, " ms, SQLite ") == 9u, run.output);
  BOOST_TEST(std::regex_search(
                 run.output,
                 std::regex("\n +[0-9.]+ +[0-9.]+ local: read range, one pass of 20,000 rows / "
                            "SQLite \\(goal <= 1.5\\)\n$")),
             run.output);
}
#endif

BOOST_AUTO_TEST_CASE(the_readme_example_creates_then_extends_its_table) {
  namespace fs = boost::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("readme-%%%%-%%%%");
  for (const std::string& uri :
       {server().uri("readme?dbfile=test.bdf"), (folder / "readme" / "test.bdf").string()}) {
    BOOST_TEST_CONTEXT(uri) {
      const runResult first = runProgram(QLM_README_EXAMPLE_PATH, {uri});
      BOOST_TEST(first.exitCode == 0, first.output);
      BOOST_TEST(first.output == "1 record 1\n2 record 2\n3 record 3\n");
      const runResult second = runProgram(QLM_README_EXAMPLE_PATH, {uri});
      BOOST_TEST(second.exitCode == 0, second.output);
      BOOST_TEST(count(second.output, " record ") == 6);
      BOOST_TEST(second.output.find("6 record 6\n") != std::string::npos, second.output);
    }
  }
  fs::remove_all(folder);
}

// Only a database that is not there is created: a server that is not
// running is a failed open, not a failed create.
BOOST_AUTO_TEST_CASE(the_readme_example_reports_a_stopped_server_as_a_failed_open) {
  qlm::tests::serverProcess stopped;
  const std::string uri = stopped.uri("readme?dbfile=test.bdf");
  BOOST_REQUIRE(stopped.stop() == 0);
  const runResult run = runProgram(QLM_README_EXAMPLE_PATH, {uri});
  BOOST_TEST(run.exitCode == 1);
  BOOST_TEST(run.output.find("error 3103: Open database " + uri) == 0, run.output);
}
