#include "qlm/check/record_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"

#include "qlm/db/protocol/nubo/engine_status.h"

#include <boost/test/unit_test.hpp>

#include <memory>
#include <optional>

namespace qlm::check {

namespace {

namespace engineStatus = qlm::db::protocol::nubo::engineStatus;

struct destroyDatabase {
  void operator()(database* db) const { database::destroy(db); }
};

// The second client: a database object of its own with a connection of its
// own to "test", and its table "user". Both clients run on the case's one
// thread; a read of a record the other holds locked answers 84 at once, so
// nothing here ever waits. Members go in reverse order of declaration, so
// the table is released before its database object is destroyed.
struct secondClient {
  std::unique_ptr<database, destroyDatabase> db;
  std::optional<userTable> tb;

  secondClient() : db(database::create()) {
    BOOST_CHECK_MESSAGE(db != nullptr, "no second database object");
    if (!db) return;
    db->connect(makeUri(uriScheme, hostName, _T("test"), nullptr), true);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "connect");
  }

  void openTable() {
    if (db) tb.emplace(db.get());
  }
  bool isOpen() const { return tb && *tb; }
};

// Both clients as every two-client case opens them: db2 created and
// connected, then "user" opened by db and by db2. They close in reverse:
// db's table, db2's table, db2.
struct twoClients {
  secondClient other;
  userTable tb;

  explicit twoClients(database* db) : tb(db) { other.openTable(); }
  // Whether both tables are open and hold the records the case works on.
  bool ready(const char* caseName) const {
    return userTableHasRecords(tb, caseName) && other.isOpen();
  }
  database* db2() const { return other.db.get(); }
  table* tb2() const { return other.tb->get(); }
};

void seekFirstOnKey0(table* tb) {
  tb->setKeyNum(0);
  tb->seekFirst(0);
}

// A phase of transactionLock in which the other client reads: db2's reads of
// the first record outside and then inside a transaction of its own.
void checkOtherClientReads(database* db2, table* tb2, short expected) {
  tb2->seekFirst(0);
  BOOST_CHECK_MESSAGE(tb2->stat() == expected, "tb->seekFirst");
  db2->beginTrn(1700);
  seekFirstOnKey0(tb2);
  BOOST_CHECK_MESSAGE(tb2->stat() == expected, "tb->seekFirst");
  db2->endTrn();
}

// db begins a transaction with bias, reads the first record (optionally
// updating its name) and moves on to the next one.
void readFirstInTransaction(database* db, table* tb, short bias, const _TCHAR* newName) {
  db->beginTrn(bias);
  seekFirstOnKey0(tb);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
  if (newName) {
    tb->setFV(userNameField, newName);
    tb->update(nstable::updateCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
  }
  tb->seekNext(0);
}

}  // namespace

// Our snapshots isolate: a reader inside one sees the table as it was when
// the snapshot began, so the other client's committed update stays unseen
// until the snapshot ends and the value read again is the one read first.
void checkSnapShot(database* db) {
  twoClients clients(db);
  if (!clients.ready("snapShot")) return;
  userTable& tb = clients.tb;
  table* tb2 = clients.tb2();

  db->beginSnapshot();
  BOOST_CHECK_MESSAGE(db->stat() == 0, "beginSnapShot");
  seekFirstOnKey0(tb.get());
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekFirst");
  const int firstValue = tb->getFVint(userNameField);
  tb->seekNext(0);

  seekFirstOnKey0(tb2);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
  tb2->setFV(userNameField, tb2->getFVint(userNameField) + 1);
  tb2->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update(");

  tb->seekFirst(0);
  const int secondValue = tb->getFVint(userNameField);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "secondValue");
  db->endSnapshot();
  BOOST_CHECK_MESSAGE(db->stat() == 0, "endSnapShot");
  BOOST_CHECK_MESSAGE(secondValue == firstValue, "repeatableRead");
  // Outside the snapshot the committed update shows: the equality above came
  // from isolation, not from an update that never happened.
  tb->seekFirst(0);
  BOOST_CHECK_MESSAGE(tb->getFVint(userNameField) == firstValue + 1,
                      "snapshot ended: the other client's update is read");
}

// An update from a record image the other client has changed since it was
// read fails with 80, for a key field and for a field outside the key.
void checkConflict(database* db) {
  twoClients clients(db);
  if (!clients.ready("conflict")) return;
  userTable& tb = clients.tb;
  table* tb2 = clients.tb2();

  seekFirstOnKey0(tb.get());
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
  seekFirstOnKey0(tb2);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
  tb2->setFV(userIdField, userId(tb2) - 10);
  tb2->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update(");
  tb->setFV(userIdField, userId(tb.get()) - 8);
  tb->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb->stat() == engineStatus::conflict, "tb->update(");

  tb->seekFirst(0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
  tb2->seekFirst(0);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
  tb2->setFV(userNameField, tb2->getFVint(userNameField) - 10);
  tb2->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update(");
  tb->setFV(userNameField, tb->getFVint(userNameField) - 8);
  tb->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb->stat() == engineStatus::conflict, "tb->update(");
}

// Which records a transaction of db keeps locked against db2, by bias: 200
// frees a record read once the cursor moves on, 400 keeps every record read,
// and an updated record stays locked whatever the bias. After an abort db2
// reads the value committed before.
void checkTransactionLock(database* db) {
  twoClients clients(db);
  if (!clients.ready("transactionLock")) return;
  userTable& tb = clients.tb;
  database* db2 = clients.db2();
  table* tb2 = clients.tb2();

  readFirstInTransaction(db, tb.get(), 200, nullptr);
  checkOtherClientReads(db2, tb2, 0);
  db->endTrn();

  readFirstInTransaction(db, tb.get(), 400, nullptr);
  checkOtherClientReads(db2, tb2, engineStatus::recordLocked);
  db->endTrn();

  readFirstInTransaction(db, tb.get(), 200, _T("ABC"));
  checkOtherClientReads(db2, tb2, engineStatus::recordLocked);
  db->endTrn();

  readFirstInTransaction(db, tb.get(), 200, _T("EFG"));
  db->abortTrn();
  seekFirstOnKey0(tb2);
  BOOST_CHECK_MESSAGE(fieldTextIs(tb2, userNameField, _T("ABC")), "tb->seekFirst");
}

}  // namespace qlm::check
