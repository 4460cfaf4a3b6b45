// The check program's cases, registered in the order they must run: later
// cases read what earlier ones left on the server (the database "test" and
// the records of its table "user"), so the order below is part of the
// program. Registration happens while static data is initialised; keeping
// every case in this one unit keeps that order independent of link order.

#include "qlm/check/check_runner.h"
#include "qlm/check/filter_checks.h"
#include "qlm/check/fixture.h"
#include "qlm/check/kanji_checks.h"
#include "qlm/check/record_checks.h"
#include "qlm/check/string_filter_checks.h"
#include "qlm/check/test_database.h"
#include "qlm/check/var_field_checks.h"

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

BOOST_FIXTURE_TEST_CASE(find, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkFind(db);
}

BOOST_FIXTURE_TEST_CASE(findNext, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkFindNext(db);
}

BOOST_FIXTURE_TEST_CASE(getPercentage, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetPercentage(db);
}

BOOST_FIXTURE_TEST_CASE(movePercentage, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkMovePercentage(db);
}

BOOST_FIXTURE_TEST_CASE(getEqual, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetEqual(db);
}

BOOST_FIXTURE_TEST_CASE(getNext, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetNext(db);
}

BOOST_FIXTURE_TEST_CASE(getPrevious, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetPrevious(db);
}

BOOST_FIXTURE_TEST_CASE(getGreater, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetGreater(db);
}

BOOST_FIXTURE_TEST_CASE(getLessThan, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetLessThan(db);
}

BOOST_FIXTURE_TEST_CASE(getFirst, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetFirst(db);
}

BOOST_FIXTURE_TEST_CASE(getLast, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkGetLast(db);
}

BOOST_FIXTURE_TEST_CASE(movePosition, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkMovePosition(db);
}

BOOST_FIXTURE_TEST_CASE(update, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkUpdate(db);
}

BOOST_FIXTURE_TEST_CASE(snapShot, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkSnapShot(db);
}

BOOST_FIXTURE_TEST_CASE(conflict, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkConflict(db);
}

BOOST_FIXTURE_TEST_CASE(transactionLock, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkTransactionLock(db);
}

BOOST_FIXTURE_TEST_CASE(insert2, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkInsert2(db);
}

BOOST_FIXTURE_TEST_CASE(delete_, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkDelete(db);
}

BOOST_FIXTURE_TEST_CASE(setOwner, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkSetOwner(db);
}

BOOST_FIXTURE_TEST_CASE(dropIndex, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkDropIndex(db);
}

BOOST_FIXTURE_TEST_CASE(dropDatabase, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropTestDatabase(db);
}

BOOST_FIXTURE_TEST_CASE(connect, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkConnect(db);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(var_field)

BOOST_FIXTURE_TEST_CASE(createDataBaseVar, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::createVarDatabase(db);
}

BOOST_FIXTURE_TEST_CASE(varField, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkVarFields(db);
}

BOOST_FIXTURE_TEST_CASE(varInsert, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::insertVarRecords(db);
}

BOOST_FIXTURE_TEST_CASE(varRead, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::readVarRecords(db);
}

BOOST_FIXTURE_TEST_CASE(filterVar, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::filterVarRecords(db);
}

BOOST_FIXTURE_TEST_CASE(dropDataBaseVar, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropVarDatabase(db);
}

BOOST_AUTO_TEST_SUITE_END()

// The suite filter is opened twice, around kanjiSchema: the framework adds
// the second part's cases to the same suite, so they run before the kanji
// cases although they are registered after them.
BOOST_AUTO_TEST_SUITE(filter)

BOOST_FIXTURE_TEST_CASE(stringFileter, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::checkStringFilters(db);
}

BOOST_FIXTURE_TEST_CASE(dropDataBaseStr, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropStringDatabase(db);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(kanjiSchema)

BOOST_FIXTURE_TEST_CASE(knajiCreateSchema, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::createKanjiDatabase(db);
}

BOOST_FIXTURE_TEST_CASE(insertKanji, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::insertKanjiRecords(db);
}

BOOST_FIXTURE_TEST_CASE(getEqualKanji, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::readKanjiRecords(db);
}

BOOST_FIXTURE_TEST_CASE(dropDatabaseKanji, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropKanjiDatabase(db);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(filter)

BOOST_FIXTURE_TEST_CASE(resultField, fixture) {
  if (!haveDatabase(db)) return;
  // "test" again, for the request classes that take their fields from
  // "user" and for filter::drop.
  if (db->open(qlm::check::testDatabaseUri(), qlm::check::schemaTableType,
               qlm::check::openReadOnly, nullptr, nullptr))
    db->drop();
  qlm::check::createTestDatabase(db);
  qlm::check::checkResultField(db);
  qlm::check::checkResultDef();
  qlm::check::checkLogic(db);
  qlm::check::checkQueryBase();
}

BOOST_FIXTURE_TEST_CASE(drop, fixture) {
  if (!haveDatabase(db)) return;
  qlm::check::dropTestDatabase(db);
}

BOOST_FIXTURE_TEST_CASE(fuga, fixture) {
  BOOST_CHECK_EQUAL(2 * 3, 6);
}

BOOST_AUTO_TEST_SUITE_END()
