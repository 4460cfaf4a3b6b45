// The cases on "testString": per table, define, open, fill, read back,
// filter and update; then drop the database.

#include "qlm/check/string_filter_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"
#include "qlm/check/text_compare.h"
#include "qlm/check/var_field_checks.h"
#include "qlm/db/protocol/nubo/field_types.h"

#include <boost/test/unit_test.hpp>

namespace qlm::check {

namespace {

const _TCHAR* stringDatabaseUri() {
  return makeUri(uriScheme, hostName, _T("testString"), _T("test.bdf"));
}

void checkUpdateStatus(table* tb) {
  BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestUpdateSF stat = " << tb->stat());
}

void runStringFilterChecks(database* db, short tableId, const _TCHAR* tableName,
                           std::uint8_t nameType, std::uint8_t namewType) {
  createStringFilterTable(db, tableId, tableName, nameType, namewType);
  // The first open creates the table's file from its definition.
  table* tb = openTable(db, tableId, plainMessage("openTable"));
  if (!tb) return;
  insertStringFilterRows(tb);
  readStringFilterRows(tb);
  checkStringFilterFinds(tb);
  updateStringFilterRows(tb);
  tb->release();
}

}  // namespace

void updateStringFilterRows(table* tb) {
  // The first two records in key 0 order, and their new texts.
  const struct {
    const _TCHAR* name;
    const _TCHAR* namew;
  } updates[] = {{_T("ABCDE"), _T("ABCDEW")}, {_T("ABCDE2"), _T("ABCDEW2")}};
  const auto seekRecord = [tb](bool first) {
    if (first)
      tb->seekFirst(0);
    else
      tb->seekNext(0);
    checkUpdateStatus(tb);
  };

  // A cleared buffer also brings the current record back from the last
  // filtered read.
  tb->setKeyNum(0);
  tb->clearBuffer();
  for (const auto& u : updates) {
    seekRecord(&u == updates);
    tb->setFV(_T("name"), u.name);
    tb->setFV(_T("namew"), u.namew);
    tb->update(nstable::updateCurrent);
    checkUpdateStatus(tb);
  }
  for (const auto& u : updates) {
    seekRecord(&u == updates);
    BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(static_cast<short>(1)), u.name),
                        "doTestUpdateSF");
    BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(static_cast<short>(2)), u.namew),
                        "doTestUpdateSF");
  }
}

void checkStringFilters(database* db) {
  // A "testString" left by an earlier run fails the create; the cases go on
  // with the open.
  createDatabase(db, stringDatabaseUri(), plainMessage("createNewDataBase"));
  openDatabase(db, stringDatabaseUri(), openNormal, statusMessage("createNewDataBase 1 stat = "));

  runStringFilterChecks(db, 1, _T("zstring"), nubo::ft_zstring, nubo::ft_wzstring);
  const std::uint8_t wideVarChar =
      serverSupportsUnicodeFields(db) ? nubo::ft_mywvarchar : nubo::ft_myvarchar;
  runStringFilterChecks(db, 2, _T("myvarchar"), nubo::ft_myvarchar, wideVarChar);
  runStringFilterChecks(db, 3, _T("mytext"), nubo::ft_mytext, nubo::ft_myblob);
  db->close();
}

void dropStringDatabase(database* db) {
  openAndDropDatabase(db, stringDatabaseUri(), openNormal, plainMessage("createNewDataBase 1"),
                      statusMessage("DropDataBaseTestString stat="));
}

}  // namespace qlm::check
