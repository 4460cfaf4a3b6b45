#ifndef QLM_BENCH_SQLITE_WORKLOADS_H
#define QLM_BENCH_SQLITE_WORKLOADS_H

// The benchmark's nine workloads done by SQLite in-process, as a peer to
// measure a local database against: one table user(id INTEGER PRIMARY KEY,
// name TEXT), the write-ahead log with synchronous=NORMAL (a commit
// survives the program, not the machine, as with a local database here),
// and every statement prepared once. Groups, snapshots and values follow
// the library's workloads (bench_workloads.h): a group of 20 is one
// transaction, a bulk insert of 20 is one too, a snapshot is one read
// transaction, and a range read is one statement over the whole range.

#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace qlm::bench {

struct sqliteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class sqlitePeer {
public:
  // Opens or creates the database file at path; throws sqliteError.
  explicit sqlitePeer(const std::string& path);
  ~sqlitePeer();
  sqlitePeer(const sqlitePeer&) = delete;
  sqlitePeer& operator=(const sqlitePeer&) = delete;

  void deleteRange(int first, int end);
  // Workload number (0 to 8) on the keys [first, end), whose length is a
  // multiple of 20; throws sqliteError on a failure or a wrong row.
  void work(int number, int first, int end);

private:
  void close();
  void execute(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  void step(sqlite3_stmt* statement, int expected);
  void insert(int id);
  void update(int id, int shift);
  void readOne(int id);
  void readRange(int first, int end);
  template <class each>
  void inGroups(int first, int end, int step, bool transaction, each work);

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_begin = nullptr;
  sqlite3_stmt* m_commit = nullptr;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_select = nullptr;
  sqlite3_stmt* m_range = nullptr;
  sqlite3_stmt* m_update = nullptr;
  sqlite3_stmt* m_delete = nullptr;
};

}  // namespace qlm::bench

#endif
