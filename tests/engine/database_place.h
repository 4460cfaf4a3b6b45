#ifndef QLM_TESTS_ENGINE_DATABASE_PLACE_H
#define QLM_TESTS_ENGINE_DATABASE_PLACE_H

// Where a test program of the client library keeps its databases: on an
// osclsrv that the program starts for itself (the default), or, when its
// command line ends in "-- --local", in a fresh temporary directory whose
// databases the engine library serves in-process. The same cases run both
// ways; the few that rest on what only a server does say so with
// `onServerOnly`.
//
// One object for the program, made on first use, used from one thread.

#include <boost/test/unit_test.hpp>

#include <sys/types.h>

#include <memory>
#include <string>

namespace qlm::tests {

class serverProcess;

class databasePlace {
public:
  static databasePlace& instance();
  ~databasePlace();

  bool local() const { return m_local; }

  // The file `file` of database `database`: a server URI
  // "nubo://127.0.0.1:PORT/database?dbfile=file", or the local path
  // "DIR/database/file".
  std::string fileUri(const std::string& database, const std::string& file) const;
  // The server's process id (-1 on a local directory).
  pid_t serverPid() const;
  // The root directory the library derives from such a URI.
  std::string rootOf(const std::string& database) const;
  // A folder that holds the files of the storage that keeps `database`:
  // the server's data directory, or the local directory.
  std::string storageRoot(const std::string& database) const;
  // The engine that serves `database` starts again on the same data, with
  // nothing of the last run in memory: the server is stopped and started
  // (on a new port, which `fileUri` then names); a local directory's store
  // is opened anew by the next open, as in a new process, once every client
  // that used it has ended its session (operation 25), which the caller
  // does first. False when the store is still held.
  bool restartEngine(const std::string& database);

private:
  databasePlace();
  bool m_local = false;
  std::string m_directory;
  std::unique_ptr<serverProcess> m_server;
};

// A test-case precondition: the case needs a server (connect semantics,
// generated schemas).
boost::test_tools::assertion_result onServerOnly(boost::unit_test::test_unit_id);

}  // namespace qlm::tests

#endif
