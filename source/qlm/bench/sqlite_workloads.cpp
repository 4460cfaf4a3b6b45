/*
 * Holds one SQLite connection and the statements prepared on it for the object's whole life.
 * work() turns a workload number into a group size, a transaction choice and a per-key action;
 * inGroups() walks the keys and brackets the groups, while the row methods bind, step and reset
 * the shared statements. A failed step or an unexpected row ends the workload with a sqliteError
 * instead of a time.
 */
#include "qlm/bench/sqlite_workloads.h"

#include <sqlite3.h>

#include <string>

namespace qlm::bench {

sqlitePeer::sqlitePeer(const std::string& path) {
  if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
    // sqlite3_open usually leaves a handle even when it fails. The reason is copied out first
    // because closing the handle ends the message's life.
    const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    sqlite3_close(m_db);
    throw sqliteError("cannot open " + path + ": " + reason);
  }
  // A constructor that throws gets no destructor call, so the catch block releases what was
  // already prepared. The table must exist before the statements that name it can be prepared.
  try {
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA synchronous=NORMAL");
    execute("CREATE TABLE IF NOT EXISTS user(id INTEGER PRIMARY KEY, name TEXT)");
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_insert = prepare("INSERT INTO user(id, name) VALUES(?1, ?2)");
    m_select = prepare("SELECT id, name FROM user WHERE id = ?1");
    m_range = prepare("SELECT id, name FROM user WHERE id >= ?1 ORDER BY id");
    m_update = prepare("UPDATE user SET name = ?2 WHERE id = ?1");
    m_delete = prepare("DELETE FROM user WHERE id >= ?1 AND id < ?2");
  } catch (...) {
    close();
    throw;
  }
}

sqlitePeer::~sqlitePeer() { close(); }

void sqlitePeer::close() {
  // Statements go before the connection, since sqlite3_close refuses while one is left. Finalizing
  // null does nothing, which covers a constructor that stopped halfway.
  for (sqlite3_stmt* s : {m_begin, m_commit, m_insert, m_select, m_range, m_update, m_delete})
    sqlite3_finalize(s);
  sqlite3_close(m_db);
  m_db = nullptr;
}

void sqlitePeer::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
  const std::string reason = message ? message : sqlite3_errmsg(m_db);
  sqlite3_free(message);
  throw sqliteError(std::string(sql) + ": " + reason);
}

sqlite3_stmt* sqlitePeer::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK)
    throw sqliteError(std::string(sql) + ": " + sqlite3_errmsg(m_db));
  return statement;
}

// Runs a statement to the result it should give and resets it.
void sqlitePeer::step(sqlite3_stmt* statement, int expected) {
  const int result = sqlite3_step(statement);
  // Reset comes before the check so that the statement can be bound again even after an error; the
  // connection keeps the step's error message.
  sqlite3_reset(statement);
  if (result != expected)
    throw sqliteError(std::string(sqlite3_sql(statement)) + ": " + sqlite3_errmsg(m_db));
}

void sqlitePeer::insert(int id) {
  const std::string name = std::to_string(id);
  sqlite3_bind_int(m_insert, 1, id);
  sqlite3_bind_text(m_insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  step(m_insert, SQLITE_DONE);
}

void sqlitePeer::update(int id, int shift) {
  // Key 5 gets "6" with shift 0 and "7" with shift 1, while insert() stores "5".
  const std::string name = std::to_string(id + shift + 1);
  sqlite3_bind_int(m_update, 1, id);
  sqlite3_bind_text(m_update, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  step(m_update, SQLITE_DONE);
  // An UPDATE that matches no row also ends in SQLITE_DONE; only the change count shows the miss.
  if (sqlite3_changes(m_db) != 1) throw sqliteError("update found no row " + name);
}

void sqlitePeer::readOne(int id) {
  sqlite3_bind_int(m_select, 1, id);
  const bool found = sqlite3_step(m_select) == SQLITE_ROW && sqlite3_column_int(m_select, 0) == id &&
                     sqlite3_column_text(m_select, 1) != nullptr;
  sqlite3_reset(m_select);
  if (!found) throw sqliteError("read error: no row " + std::to_string(id));
}

void sqlitePeer::readRange(int first, int end) {
  sqlite3_bind_int(m_range, 1, first);
  int expected = first;
  // The bound is tested before the step, so no row past end is fetched although the SQL has no
  // upper limit. If key 7 is missing, row 8 arrives while 7 is expected and the error names 7.
  for (; expected != end && sqlite3_step(m_range) == SQLITE_ROW; ++expected) {
    if (sqlite3_column_int(m_range, 0) != expected || sqlite3_column_text(m_range, 1) == nullptr)
      break;
  }
  sqlite3_reset(m_range);
  if (expected != end) throw sqliteError("range read error at " + std::to_string(expected));
}

template <class each>
void sqlitePeer::inGroups(int first, int end, int step, bool transaction, each work) {
  // The loop ends only on equality, so the length must be a multiple of step: [1, 41) by 20 gives
  // 1 to 20 and 21 to 40.
  for (int from = first; from != end; from += step) {
    if (transaction) this->step(m_begin, SQLITE_DONE);
    for (int i = from; i != from + step; ++i) work(i);
    if (transaction) this->step(m_commit, SQLITE_DONE);
  }
}

void sqlitePeer::deleteRange(int first, int end) {
  sqlite3_bind_int(m_delete, 1, first);
  sqlite3_bind_int(m_delete, 2, end);
  step(m_delete, SQLITE_DONE);
}

void sqlitePeer::work(int number, int first, int end) {
  const auto insertOne = [this](int id) { insert(id); };
  const auto readEach = [this](int id) { readOne(id); };
  switch (number) {
    case 0: inGroups(first, end, 1, false, insertOne); break;
    case 1: inGroups(first, end, 20, true, insertOne); break;
    case 2: inGroups(first, end, 20, true, insertOne); break;
    case 3: inGroups(first, end, 1, false, readEach); break;
    // A step as long as the range makes one group, hence one transaction around all reads.
    case 4: inGroups(first, end, end - first, true, readEach); break;
    case 5: readRange(first, end); break;
    case 6:
      step(m_begin, SQLITE_DONE);
      readRange(first, end);
      step(m_commit, SQLITE_DONE);
      break;
    case 7: inGroups(first, end, 1, false, [this](int id) { update(id, 0); }); break;
    case 8: inGroups(first, end, 20, true, [this](int id) { update(id, 1); }); break;
  }
}

}  // namespace qlm::bench
