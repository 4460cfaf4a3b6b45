#include "qlm/check/record_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <cstdlib>

namespace qlm::check {

namespace {

const short statusKeyNotFound = 4;
const short statusEndOfFile = 9;

// What insert, update and insert2 leave: the 20002 records and id 40000.
const int recordsBeforeDelete = userRecordCount + 1;
const int estimateTolerance = 3000;

void checkEstimate(std::uint32_t estimate) {
  const long long distance = static_cast<long long>(estimate) - recordsBeforeDelete;
  const bool close = std::llabs(distance) < estimateTolerance;
  BOOST_CHECK_MESSAGE(close, "RecordCount1");
  if (close) return;
  char message[256];
  std::snprintf(message, sizeof message,
                "true record count = 20003 as estimate recordCount count = %d ",
                static_cast<int>(estimate));
  BOOST_CHECK_MESSAGE(false, message);
}

}  // namespace

// Counts, a delete of the current record, a delete by key value without a
// read before it, then every record deleted while stepping in physical order
// inside one transaction.
void checkDelete(database* db) {
  userTable tb(db);
  if (!userTableHasRecords(tb, "delete_")) return;

  checkEstimate(tb->recordCount(true, false, nstable::findForward));
  BOOST_CHECK_MESSAGE(tb->recordCount(false, false, nstable::findForward) ==
                          static_cast<std::uint32_t>(recordsBeforeDelete),
                      "RecordCount2");

  seekUserId(tb.get(), 15001);
  BOOST_CHECK_MESSAGE(userId(tb.get()) == 15001, "GetEqual");
  tb->del(false);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "Delete");
  tb->setFV(userIdField, 15001);
  tb->seek(0);
  BOOST_CHECK_MESSAGE(tb->stat() == statusKeyNotFound, "GetEqual");

  tb->setFV(userIdField, 8);
  tb->del(true);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "delete changeInKey");
  seekUserId(tb.get(), 8);
  BOOST_CHECK_MESSAGE(tb->stat() == statusKeyNotFound, "delete changeInKey2");

  db->beginTrn(1700);
  for (tb->stepFirst(0); tb->stat() == 0; tb->stepNext(0)) {
    tb->del(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "Delete");
  }
  BOOST_CHECK_MESSAGE(tb->stat() == statusEndOfFile, "StepNext");
  db->endTrn();
  BOOST_CHECK_MESSAGE(tb->recordCount(false, false, nstable::findForward) == 0, "RecordCount");
}

}  // namespace qlm::check
