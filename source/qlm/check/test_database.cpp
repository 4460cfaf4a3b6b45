#include "qlm/check/test_database.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/schema_steps.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <boost/test/unit_test.hpp>

#include <string>

namespace qlm {
namespace check {

namespace nubo = db::protocol::nubo;
using nubo::client::database;
using nubo::client::dbdef;
using nubo::client::table;

namespace {

const short userTableId = 1;

struct fieldSpec {
  const _TCHAR* name;
  std::uint8_t type;
  std::uint16_t length;
  const char* message;  // the check after the field is stored
};

const fieldSpec userFields[] = {
    {_T("id"), nubo::ft_integer, 4, "updateTableDef 1 stat = "},
    {_T("name"), nubo::ft_zstring, 33, "updateTableDef 2 stat = "},
    {_T("select"), nubo::ft_integer, 4, "updateTableDef 2 stat = "},
    {_T("in"), nubo::ft_integer, 4, "updateTableDef 2 stat = "},
};

// Every other member stays zero: the schema fills in code page, record
// lengths, flags and format version when it stores the definition.
void defineUserTable(dbdef* def) {
  nubo::tabledef td = tableHeader(userTableId, _T("user"), _T("user.dat"));
  def->insertTable(&td);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());
}

bool defineUserFields(dbdef* def) {
  short number = 0;
  for (const fieldSpec& spec : userFields) {
    nubo::fielddef* fd = def->insertField(userTableId, number++);
    BOOST_CHECK_MESSAGE(fd != nullptr, "insertField stat = " << def->stat());
    if (!fd) return false;
    fd->setName(spec.name);
    fd->type = spec.type;
    fd->len = spec.length;
    def->updateTableDef(userTableId, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, spec.message << def->stat());
  }
  return true;
}

// Key 0: unique, modifiable, on "id".
void defineUserKey(dbdef* def) {
  nubo::keydef* kd = def->insertKey(userTableId, 0);
  BOOST_CHECK_MESSAGE(kd != nullptr, "insertKey stat = " << def->stat());
  if (!kd) return;
  kd->segments[0].fieldNum = 0;
  kd->segments[0].flags |= nubo::keyFlagExtendedType | nubo::keyFlagModifiable;
  kd->segmentCount = 1;
  def->updateTableDef(userTableId, true);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 3 stat = " << def->stat());
}

}  // namespace

const _TCHAR* testDatabaseUri() {
  return makeUri(uriScheme, hostName, _T("test"), _T("test.bdf"));
}

void createTestDatabase(database* db) {
  dbdef* def = createSchema(db, testDatabaseUri, dropTestDatabase, "createNewDataBase stat = ",
                            "createNewDataBase 1 stat = ");
  if (!def) return;  // the open failed and said so
  defineUserTable(def);
  if (defineUserFields(def)) defineUserKey(def);
}

void dropTestDatabase(database* db) {
  db->open(testDatabaseUri(), schemaTableType, openReadOnly, nullptr, nullptr);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "DropDatabase 1");
  db->drop();
  BOOST_CHECK_MESSAGE(db->stat() == 0, "drop 2");
}

table* openUserTable(database* db) {
  db->open(testDatabaseUri(), schemaTableType, openNormal, nullptr, nullptr);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "open 1" << db->stat());
  table* tb = db->openTable(_T("user"), openNormal, true, nullptr, nullptr);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable" << db->stat());
  return tb;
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

}  // namespace check
}  // namespace qlm
