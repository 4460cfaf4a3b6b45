// The check program's cases, registered in the order they must run: later
// cases read what earlier ones left on the server (the database "test" and
// the records of its table "user"), so the order below is part of the
// program. Registration happens while static data is initialised; keeping
// every case in this one unit keeps that order independent of link order.

#include "qlm/check/check_runner.h"
#include "qlm/check/fixture.h"
#include "qlm/check/record_checks.h"
#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

using qlm::check::fixture;
using qlm::check::haveDatabase;

BOOST_AUTO_TEST_SUITE(btrv_nativ)

BOOST_FIXTURE_TEST_CASE(createNewDataBase, fixture) {
  if (!haveDatabase(db)) return;
  const _TCHAR* uri = qlm::check::testDatabaseUri();
  qlm::check::printUri(uri);
  // A "test" left by an earlier run goes first; a missing one is no error.
  if (db->open(uri, qlm::check::schemaTableType, qlm::check::openReadOnly, nullptr, nullptr))
    db->drop();
  qlm::check::createTestDatabase(db);
}

BOOST_FIXTURE_TEST_CASE(clone, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkClone(db);
}

BOOST_FIXTURE_TEST_CASE(version, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkVersion(db);
}

BOOST_FIXTURE_TEST_CASE(insert, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkInsert(db);
}

BOOST_FIXTURE_TEST_CASE(dropDatabase, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropTestDatabase(db);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(filter)

BOOST_FIXTURE_TEST_CASE(fuga, fixture) {
  BOOST_CHECK_EQUAL(2 * 3, 6);
}

BOOST_AUTO_TEST_SUITE_END()
