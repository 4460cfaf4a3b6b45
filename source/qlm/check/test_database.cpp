#include "qlm/check/test_database.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <boost/test/unit_test.hpp>

#include <string>

namespace qlm::check {

namespace {

const short userTableId = 1;

const fixedField userFields[] = {
    {_T("id"), nubo::ft_integer, 4, "updateTableDef 1 stat = "},
    {_T("name"), nubo::ft_zstring, 33, "updateTableDef 2 stat = "},
    {_T("select"), nubo::ft_integer, 4, "updateTableDef 2 stat = "},
    {_T("in"), nubo::ft_integer, 4, "updateTableDef 2 stat = "},
};

// A field the schema does not give ends the definition: the key would name
// a field that is not there.
bool defineUserFields(dbdef* def) {
  short number = 0;
  for (const fixedField& field : userFields)
    if (!defineFixedField(def, userTableId, number++, field)) return false;
  return true;
}

}  // namespace

const _TCHAR* testDatabaseUri() {
  return makeUri(uriScheme, hostName, _T("test"), _T("test.bdf"));
}

void createTestDatabase(database* db) {
  dbdef* def = createSchema(db, testDatabaseUri, dropTestDatabase, "createNewDataBase stat = ",
                            "createNewDataBase 1 stat = ");
  if (!def) return;  // the open failed and said so
  // Every other member of the header stays zero: the schema fills in code
  // page, record lengths, flags and format version when it stores it.
  nubo::tabledef header = tableHeader(userTableId, _T("user"), _T("user.dat"));
  insertTable(def, header, statusMessage("insertTable stat = "));
  if (!defineUserFields(def)) return;
  // Key 0: unique, modifiable, on "id".
  if (defineOneSegmentKey(def, userTableId, 0, userIdField, uniqueKeyFlags))
    checkStatus(def->stat(), statusMessage("updateTableDef 3 stat = "));
}

void dropTestDatabase(database* db) {
  openAndDropDatabase(db, testDatabaseUri(), openReadOnly, plainMessage("DropDatabase 1"),
                      plainMessage("drop 2"));
}

table* openUserTable(database* db) {
  openDatabase(db, testDatabaseUri(), openNormal, statusMessage("open 1"));
  return openTable(db, _T("user"), statusMessage("openTable"));
}

void checkClone(database* db) {
  database* copy = db->clone();
  BOOST_CHECK_MESSAGE(copy != nullptr, "createNewDataBase stat = " << db->stat());
  if (copy) database::destroy(copy);
}

bool userTableHasRecords(const userTable& tb, const char* caseName) {
  if (!tb) return false;  // "openTable" has failed and said so
  const std::uint32_t count = tb->recordCount(false, false, nubo::client::nstable::findForward);
  BOOST_CHECK_MESSAGE(count != 0, caseName << ": \"user\" holds no record (stat = " << tb->stat()
                                            << "); the cases that fill it left none");
  return count != 0;
}

void seekUserId(table* tb, int id) {
  tb->clearBuffer();
  tb->setFV(userIdField, id);
  tb->seek(0);
}

bool fieldTextIs(table* tb, short field, const _TCHAR* expected) {
  const _TCHAR* text = tb->getFVstr(field);
  return text != nullptr && std::basic_string<_TCHAR>(text) == expected;
}

}  // namespace qlm::check
