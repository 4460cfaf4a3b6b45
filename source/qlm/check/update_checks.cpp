#include "qlm/check/record_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

namespace qlm::check {

void checkMovePosition(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "movePosition")) return;

  tb->clearBuffer();
  tb->clearBuffer();
  tb->setFV(userIdField, 15000);
  tb->seekLessThan(true, 0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 15000, "GetLessThan ");
  const std::uint32_t bookmark = tb->bookmark();
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetBookMark");

  tb->clearBuffer();
  tb->setFV(userIdField, 14000);
  tb->seekLessThan(false, 0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 13999, "GetLessThan false");
  tb->seekPrev(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 13998, "GetLessThan GetPrevious");

  tb->seekByBookmark(bookmark);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 15000, "MovePosition");
}

// Key changes and where the position goes with them: updateNoCurrencyChange
// stays at the old key value, updateCurrent follows the new one. Then every
// name from id 10 to 19998 becomes the text of id + 1, all in one
// transaction, and an update by key value that names another record than
// the one read.
void checkUpdate(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "update")) return;
  db->beginTrn(1700);

  seekUserId(tb.get(), 5);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual U");
  tb->setFV(userIdField, 30000);
  tb->update(nstable::updateNoCurrencyChange);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "UpDate00");
  tb->seekNext(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 6, "UpDate0");

  tb->setFV(userIdField, 19999);
  tb->seek(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 19999, "UpDate1");
  tb->setFV(userIdField, 5);
  tb->update(nstable::updateCurrent);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "UpDate11");
  tb->seekNext(0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "UpDate21");
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 6, "UpDate2");

  tb->setFV(userIdField, 19999);
  tb->update(nstable::updateCurrent);
  tb->seekPrev(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) + 1 == 19999, "UpDate3");

  seekUserId(tb.get(), 10);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual U10");
  tb->seekNext(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 11, "GetEqual Next");

  for (int id = 10; id < 19999; ++id) {
    seekUserId(tb.get(), id);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual U");
    tb->setFV(userNameField, id + 1);
    tb->update(nstable::updateCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "UpDate");
  }
  db->endTrn();

  // The buffer still holds id 19998's image; only the key value and the name
  // change, and the key value names the record written.
  tb->setFV(userIdField, 8);
  tb->setFV(userNameField, _T("ABC"));
  tb->update(nstable::updateByKey);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "update changeInKey");
  seekUserId(tb.get(), 8);
  BOOST_CHECK_MESSAGE(fieldTextIs(tb.get(), userNameField, _T("ABC")), "update changeInKey2");
}

void checkInsert2(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "insert2")) return;
  db->beginTrn(1700);
  tb->clearBuffer();
  tb->setFV(userIdField, 40000);
  tb->insert(false);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert");
  seekUserId(tb.get(), 10);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual Ins");
  tb->seekNext(0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 11, "GetEqual InsNext");
  db->endTrn();
}

}  // namespace qlm::check
