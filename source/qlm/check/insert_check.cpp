#include "qlm/check/record_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"
#include "qlm/db/protocol/nubo/client/table.h"

#include <boost/test/unit_test.hpp>

namespace qlm::check {

void checkInsert(database* db) {
  const int bulkRecords = userRecordCount - 1;
  const int bulkBufferSize = 64535;  // one buffer: sent whole before the next record

  table* tb = openUserTable(db);
  if (!tb) return;  // "openTable" has failed

  if (tb->recordCount(true, false, nstable::findForward) == 0) {
    tb->clearBuffer();
    tb->setFV(static_cast<short>(0), _T("1"));
    tb->setFV(static_cast<short>(1), _T("velmar"));
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert");
  }

  db->beginTrn(1700);
  tb->seekLast(0);
  int start = 1;
  if (tb->stat() == 0) start = tb->getFVint(static_cast<short>(0)) + 1;

  tb->beginBulkInsert(bulkBufferSize);
  // A full buffer is sent from inside insert; a failed send there would
  // lose its records while the final commit still succeeds, so the first
  // such failure is kept and reported.
  short loopStatus = 0;
  for (int i = start; i < start + bulkRecords; ++i) {
    tb->clearBuffer();
    tb->setFV(static_cast<short>(0), i);
    tb->setFV(static_cast<short>(1), i);
    tb->insert(false);
    if (loopStatus == 0) loopStatus = tb->stat();
  }
  tb->commitBulkInsert(false);
  const short commitStatus = tb->stat();
  db->endTrn();
  BOOST_CHECK_MESSAGE(commitStatus == 0, "Insert2");
  BOOST_CHECK_MESSAGE(loopStatus == 0, "Insert2 bulk insert stat = " << loopStatus);
  // The records exist only once the transaction has ended well.
  BOOST_CHECK_MESSAGE(db->stat() == 0, "Insert2 endTrn stat = " << db->stat());
  tb->release();
}

}  // namespace qlm::check
