// The check programs against one server of their own: the wide build, then
// the narrow one on what the first run left, both passing, and no database
// of theirs left behind.

#define BOOST_TEST_MODULE check_program_server
#include <boost/test/unit_test.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/database.h"
#include "server_process.h"

extern char** environ;

using qlm::db::protocol::nubo::client::database;

namespace {

// The exit status of the program, or -1 when it could not be started.
int runProgram(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct databaseDeleter {
  void operator()(database* db) const { database::destroy(db); }
};

}  // namespace

BOOST_AUTO_TEST_CASE(both_builds_pass_in_a_row_and_leave_no_database) {
  qlm::tests::serverProcess server;
  const std::string host = "--host=127.0.0.1:" + std::to_string(server.port());
  const char* programs[] = {QLM_OSCHECK_32U_PATH, QLM_OSCHECK_32M_PATH};
  for (const char* program : programs)
    BOOST_CHECK_MESSAGE(runProgram(program, {"--log_level=error", "--", host}) == 0,
                        program << " failed against the same server");

  // A database that still holds a file answers a connect; a dropped one is
  // unknown to the server.
  std::unique_ptr<database, databaseDeleter> db(database::create());
  BOOST_REQUIRE(db);
  const std::wstring base = L"nubo://127.0.0.1:" + std::to_wstring(server.port()) + L"/";
  for (const wchar_t* name : {L"test", L"testvar", L"testString", L"テスト"}) {
    const std::wstring uri = base + name;
    BOOST_CHECK_MESSAGE(!db->connect(uri.c_str(), false), "a database is left behind");
    db->disconnect(uri.c_str());
  }
  // The check itself: a database that exists does answer.
  const std::wstring kept = base + L"kept?dbfile=test.bdf";
  db->create(kept.c_str(), 0);
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  BOOST_CHECK(db->connect((base + L"kept").c_str(), false));
}
