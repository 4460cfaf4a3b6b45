// btrv_nativ::find and btrv_nativ::findNext: the records 10 to 19999 of
// "user" read through a filter forward, backward and after a keyed read,
// then reads by lists of key values with whole records and with "id" alone.
// They only read.

#include "qlm/check/record_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"
#include "qlm/db/protocol/nubo/client/query_base.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <string>

namespace qlm::check {

namespace {

const _TCHAR rangeFilter[] = _T("id >= 10 and id < 20000");
const int firstInRange = 10;
// Exclusive bound: the last id the filter lets through is 19999, so a full pass covers 20000 - 10
// = 19990 rows.
const int pastRange = 20000;
const int listedKeys = 10000;
const int descriptionSize = 1024;

typedef std::basic_string<_TCHAR> tstring;

// The digits and the minus sign are plain ASCII, so copying them one by one gives the right text
// whether _TCHAR is narrow or wide.
tstring decimal(long value) {
  char digits[20];
  std::snprintf(digits, sizeof digits, "%ld", value);
  const std::string narrow(digits);
  return tstring(narrow.begin(), narrow.end());
}

// Whether the key description of the current record is `expected`.
bool describes(table* tb, const _TCHAR* expected) {
  _TCHAR buffer[descriptionSize];
  tb->keyValueDescription(buffer, descriptionSize);
  return tstring(buffer) == expected;
}

// Reads on from the row a find gave while the status is 0; the ids must be
// 1, 2, 3 and so on. Returns how many rows were read.
int countListedRows(table* tb) {
  int n = 0;
  while (tb->stat() == 0) {
    // The count goes up inside the check, so a wrong id is reported but still counted and the walk
    // goes on. Any nonzero status ends the loop, which is why callers also check that the final
    // status is 9.
    BOOST_CHECK_MESSAGE(++n == userId(tb), "findNext in value");
    tb->findNext(true);
  }
  return n;
}

// Shows that findNext can go on from a position set by a keyed read, with no find before it.
void checkFindAfterSeek(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "findNext")) return;
  tb->setKeyNum(0);
  tb->clearBuffer();
  tb->setFilter(rangeFilter, 1, 0);
  tb->setFV(userIdField, firstInRange);
  tb->seekGreater(true, 0);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == firstInRange, "findNext GetGreater");
  // The seek has already read id 10, so the first findNext must give 11 and the last 19999.
  for (int i = firstInRange + 1; i < pastRange; ++i) {
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "findNext stat()");
    BOOST_CHECK_MESSAGE(userId(tb.get()) == i, "findNext value");
  }
}

void checkFindByKeyValues(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "findNext")) return;
  tb->setKeyNum(0);
  tb->clearBuffer();
  queryBase q;
  // Passing true starts a new list and false appends to it.
  q.addSeekKeyValue(_T("10"), true);
  // The values are deliberately out of order, and 300000 and -1 have no record. Rows must come
  // back in list order, with a missing key answered by status 4 in its own place.
  for (const _TCHAR* value : {_T("300000"), _T("50"), _T("-1"), _T("80"), _T("5000")})
    q.addSeekKeyValue(value, false);
  tb->setQuery(&q);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
  tb->find(table::findForward);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 10, "find in 10");
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(tb->stat() == 4, "find in 300000");
  // No record was read here, so the description must name the key that was looked for.
  BOOST_CHECK_MESSAGE(describes(tb.get(), _T("table:user\nstat:4\nid = 300000\n")),
                      "find in keyValueDescription");
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 50, "find in 50");
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(tb->stat() == 4, "find in -1");
  BOOST_CHECK_MESSAGE(describes(tb.get(), _T("table:user\nstat:4\nid = -1\n")),
                      "find in keyValueDescription");
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 80, "find in 80");
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 5000, "find in 5000");
  // All six listed values have been answered, so one more read must report the end.
  tb->findNext(true);
  BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in more");

  // The true drops the six earlier values. Were they kept, the walk would meet 10 first instead of
  // 1 and stop at 300000.
  q.addSeekKeyValue(_T("1"), true);
  for (long i = 2; i <= listedKeys; ++i) q.addSeekKeyValue(decimal(i).c_str(), false);
  tb->setQuery(&q);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
  tb->find(table::findForward);
  int n = countListedRows(tb.get());
  BOOST_CHECK_MESSAGE(n == listedKeys, "findNext in count");
  BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in end stat = " << tb->stat());

  // The key list stays as it was and only the selected fields change, so the same 10000 ids must
  // come back.
  q.addField(_T("id"));
  tb->setQuery(&q);
  tb->find(table::findForward);
  n = countListedRows(tb.get());
  BOOST_CHECK_MESSAGE(n == listedKeys, "findNext in count");
  BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in end stat = " << tb->stat());
  // The table goes before the query object.
  tb.release();
}

}  // namespace

void checkFind(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "find")) return;
  tb->setKeyNum(0);
  tb->clearBuffer();
  tb->setFilter(rangeFilter, 1, 0);
  tb->setFV(userIdField, firstInRange);
  tb->find(table::findForward);
  // Each pass checks the row read by the call before it, then reads ahead. The read after 19999
  // leaves the range and its status is not checked.
  for (int i = firstInRange; i < pastRange; ++i) {
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find stat");
    BOOST_CHECK_MESSAGE(userId(tb.get()) == i, "find value " << i);
    tb->findNext(true);
  }

  // The filter set above still applies; only the starting key changes, to the last id in range.
  tb->clearBuffer();
  tb->setFV(userIdField, pastRange - 1);
  tb->find(table::findBackward);
  for (int i = pastRange - 1; i >= firstInRange; --i) {
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find stat");
    BOOST_CHECK_MESSAGE(userId(tb.get()) == i, "find value " << i);
    tb->findPrev(true);
  }

  // Every id from 20000 upward fails the filter, so a forward find from there must end with 9.
  tb->clearBuffer();
  tb->setFV(userIdField, pastRange);
  tb->find(table::findForward);
  BOOST_CHECK_MESSAGE(tb->stat() == 9, "find stat");
}

void checkFindNext(database* db) {
  // Each part opens a table of its own, so the filter set in the first does not reach the key
  // lists of the second.
  checkFindAfterSeek(db);
  checkFindByKeyValues(db);
}

}  // namespace qlm::check
