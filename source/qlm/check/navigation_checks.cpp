#include "qlm/check/record_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

#include <cstdlib>
#include <string>

namespace qlm::check {

namespace {

// Hundredths of a percent: the middle of the key order, and how far from the
// expected record a position may land, since the engine may estimate.
const int halfway = 5000;
const int middleId = 10001;
const int percentageTolerance = 1200;
const int movePercentageTolerance = 3000;

// The reads of getEqual, getNext and getPrevious must see one state of the
// table from first to last: a snapshot held for the scope of the walk.
class snapshotScope {
public:
  explicit snapshotScope(database* db) : m_db(db) { m_db->beginSnapshot(); }
  ~snapshotScope() { m_db->endSnapshot(); }
  snapshotScope(const snapshotScope&) = delete;
  snapshotScope& operator=(const snapshotScope&) = delete;

private:
  database* m_db;
};

// One keyed read of the greater or less-than family.
void seekRange(table* tb, bool greater, bool orEqual) {
  if (greater)
    tb->seekGreater(orEqual, 0);
  else
    tb->seekLessThan(orEqual, 0);
}

// getGreater and getLessThan: an or-equal read on an existing id lands on
// it; a strict read from 14000 lands one past it in the read's direction.
void checkRangeSeeks(database* db, const char* caseName, bool greater) {
  userTable tb(db);
  if (!userTableHasRecords(tb, caseName)) return;
  const std::string prefix = greater ? "GetGreater" : "GetLessThan";
  const int strictLanding = greater ? 14001 : 13999;

  tb->clearBuffer();
  tb->setFV(userIdField, 15000);
  seekRange(tb.get(), greater, true);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 15000, prefix + " true");
  tb->seekNext(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 15001, prefix + " GetNext");

  tb->clearBuffer();
  tb->setFV(userIdField, 14000);
  seekRange(tb.get(), greater, false);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == strictLanding, prefix + " false");
  tb->seekPrev(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == strictLanding - 1, prefix + " GetPrevious");
}

}  // namespace

void checkGetPercentage(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getPercentage")) return;
  seekUserId(tb.get(), middleId);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual");
  const int percentage = tb->getPercentage();
  BOOST_CHECK_MESSAGE(std::abs(halfway - percentage) < percentageTolerance, "GetPercentage");
}

void checkMovePercentage(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "movePercentage")) return;
  tb->clearBuffer();
  tb->seekByPercentage(halfway);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "MovePercentage");
  BOOST_CHECK_MESSAGE(std::abs(middleId - userId(tb.get())) < movePercentageTolerance,
                      "MovePercentage 1");
}

void checkGetEqual(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getEqual")) return;
  snapshotScope snapshot(db);
  for (int id = 2; id < userRecordCount; ++id) {
    seekUserId(tb.get(), id);
    BOOST_CHECK_MESSAGE(userId(tb.get()) == id, "GetEqual");
  }
}

void checkGetNext(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getNext")) return;
  snapshotScope snapshot(db);
  seekUserId(tb.get(), 2);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 2, "GetNext");
  for (int id = 3; id < userRecordCount; ++id) tb->seekNext(0);
}

void checkGetPrevious(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getPrevious")) return;
  snapshotScope snapshot(db);
  seekUserId(tb.get(), userRecordCount - 1);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == userRecordCount - 1, "GetPrevious");
  for (int id = userRecordCount - 2; id > 1; --id) {
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(userId(tb.get()) == id, "GetPrevious I");
  }
  tb->seekPrev(0);
  BOOST_CHECK_MESSAGE(fieldTextIs(tb.get(), userNameField, _T("velmar")), "GetPrevious velmar");
}

void checkGetGreater(database* db) { checkRangeSeeks(db, "getGreater", true); }

void checkGetLessThan(database* db) { checkRangeSeeks(db, "getLessThan", false); }

void checkGetFirst(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getFirst")) return;
  tb->clearBuffer();
  tb->seekFirst(0);
  BOOST_CHECK_MESSAGE(fieldTextIs(tb.get(), userNameField, _T("velmar")), "GetFirst");
}

void checkGetLast(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "getLast")) return;
  tb->clearBuffer();
  tb->seekLast(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == userRecordCount, "GetLast");
}

}  // namespace qlm::check
