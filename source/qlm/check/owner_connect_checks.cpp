#include "qlm/check/record_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"

#include "qlm/db/protocol/nubo/engine_status.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>

namespace qlm::check {

namespace {

namespace engineStatus = qlm::db::protocol::nubo::engineStatus;

// A host no server answers on may also be reported as 171; our engine
// answers 3103.
const short statusHostUnreachable = 171;

// Loopback with a port nothing listens on (only a privileged program could
// open port 1): the connect is refused at once, with no name look-up and no
// time-out to wait for.
const _TCHAR badHost[] = _T("127.0.0.1:1");

const _TCHAR* serverUri() { return makeUri(uriScheme, hostName, _T(""), nullptr); }
const _TCHAR* testUri() { return makeUri(uriScheme, hostName, _T("test"), nullptr); }

void checkBadHost(database* db) {
  db->connect(makeUri(uriScheme, badHost, _T(""), nullptr), false);
  const short status = db->stat();
  const bool refused = status == statusHostUnreachable || status == engineStatus::hostNotAnswering;
  BOOST_CHECK_MESSAGE(refused, "bad host stat =" << db->stat());
#ifndef _UNICODE
  if (!refused) {
    char message[256];
    std::snprintf(message, sizeof message, "bad host db->stat()=%d", status);
    BOOST_TEST_MESSAGE(message);
  }
#endif
}

}  // namespace

void checkSetOwner(database* db) {
  userTable tb(db);
  if (!tb) return;  // "openTable" has failed
  tb->setOwnerName(_T("QMZWRTK"), 0);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "SetOwner");
  tb->clearOwnerName();
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "SetOwner");
}

void checkDropIndex(database* db) {
  userTable tb(db);
  if (!tb) return;  // "openTable" has failed
  tb->dropIndex(false);
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "DropIndex");
}

// Connections to the server alone, a second connection of its own, a host
// nothing answers on, and "test" while it exists and after it is dropped.
void checkConnect(database* db) {
  if (!isNuboScheme()) return;
  db->connect(serverUri(), false);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "connect");
  if (db->stat() == 0) {
    database* db2 = database::create();
    if (db2) {
      db2->connect(serverUri(), true);
      BOOST_CHECK_MESSAGE(db2->stat() == 0, "new connection connect");
      database::destroy(db2);
    } else {
      BOOST_CHECK_MESSAGE(false, "new connection connect: no second database object");
    }
    db->disconnect(serverUri());
    BOOST_CHECK_MESSAGE(db->stat() == 0, "disconnect");
  }

  checkBadHost(db);

  createTestDatabase(db);
  db->disconnect(testUri());
  BOOST_CHECK_MESSAGE(db->stat() == 0, "databese disconnect");
  db->connect(testUri(), false);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "databese ");
  if (db->stat() == 0) {
    db->disconnect(testUri());
    BOOST_CHECK_MESSAGE(db->stat() == 0, "databese disconnect");
  }

  dropTestDatabase(db);
  db->disconnect(testUri());
  BOOST_CHECK_MESSAGE(db->stat() == 0, "databese disconnect");
  db->connect(testUri(), false);
  BOOST_CHECK_MESSAGE(db->stat() == engineStatus::unknownDatabase, "bad databese connect");
  db->disconnect(testUri());
  BOOST_CHECK_MESSAGE(db->stat() == 0, "bad databese disconnect");
}

}  // namespace qlm::check
