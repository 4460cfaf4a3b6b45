#include "qlm/check/var_field_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/check/schema_steps.h"
#include "qlm/check/test_database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/mysql/charset.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <boost/test/unit_test.hpp>

#include <string>

namespace qlm::check {

namespace {

const std::uint8_t charsetUtf8mb4 = 30;
const std::uint8_t charsetUtf16le = 33;
const std::uint8_t charsetCp932 = 38;

// Room for three of the widest characters of the field's text form, behind
// a one-byte length prefix.
const int nameCharacters = 3;

// The length that dbdef::insertField gave the field is kept for a charset
// the suite does not use.
void setNameLength(nubo::fielddef* fd, std::uint8_t type, std::uint8_t charsetIndex) {
  if (type == nubo::ft_mywvarchar || type == nubo::ft_mywvarbinary)
    fd->len = static_cast<std::uint16_t>(nubo::mysql::charsize(charsetUtf16le) * nameCharacters + 1);
  else if (type == nubo::ft_myvarchar) {
    if (charsetIndex == charsetCp932 || charsetIndex == charsetUtf8mb4)
      fd->len = static_cast<std::uint16_t>(nubo::mysql::charsize(charsetIndex) * nameCharacters + 1);
  } else
    fd->len = 7;
}

void defineVarField(dbdef* def, short tableId, short number, const _TCHAR* name,
                    std::uint8_t type, std::uint8_t charsetIndex, const char* message) {
  nubo::fielddef* fd = insertField(def, tableId, number, name, type,
                                   statusMessage(std::string(message) + " insertField stat = "));
  if (!fd) return;
  if (type == nubo::ft_integer)
    fd->len = 4;
  else
    setNameLength(fd, type, charsetIndex);
  def->updateTableDef(tableId, true);
  checkStatus(def->stat(), plainMessage(message));
}

// Key 0: unique on id. Key 1: name then groupid, duplicates allowed.
void insertKeys(dbdef* def, short tableId) {
  if (nubo::keydef* kd = def->insertKey(tableId, 0)) {
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags = uniqueKeyFlags;
    kd->segmentCount = 1;
    def->updateTableDef(tableId, true);
  }
  nubo::keydef* kd = def->insertKey(tableId, 1);
  BOOST_CHECK_MESSAGE(kd != nullptr, "insertKey stat = " << def->stat());
  if (!kd) return;
  kd->segments[0].fieldNum = 1;
  kd->segments[0].flags = duplicateKeyFlags | nubo::keyFlagSegmented;
  kd->segments[1].fieldNum = 2;
  kd->segments[1].flags = duplicateKeyFlags;
  kd->segmentCount = 2;
  def->updateTableDef(tableId, true);
  BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 4");
}

void createVarTable(database* db, const varTable& spec) {
  dbdef* def = db->dbDef();
  if (!def) return;  // the open failed and said so

  const std::basic_string<_TCHAR> fileName = std::basic_string<_TCHAR>(spec.name) + _T(".dat");
  nubo::tabledef td = tableHeader(spec.id, spec.name, fileName.c_str(), spec.charsetIndex);
  insertTable(def, td, plainMessage("insertTable"));

  // The fields take the table's charset from insertField.
  defineVarField(def, spec.id, 0, _T("id"), nubo::ft_integer, spec.charsetIndex,
                 "updateTableDef 1");
  defineVarField(def, spec.id, 1, _T("name"), spec.nameType, spec.charsetIndex,
                 "updateTableDef 2");
  defineVarField(def, spec.id, 2, _T("groupid"), nubo::ft_integer, spec.charsetIndex,
                 "updateTableDef 3");
  insertKeys(def, spec.id);

  // The first open creates the table's file on the server.
  if (table* tb = openTable(db, spec.id, plainMessage("openTable"))) tb->release();
}

}  // namespace

const std::vector<varTable>& allVarTables() {
  static const std::vector<varTable> tables = {
      {1, _T("user1"), nubo::ft_myvarchar, charsetCp932, false, true, "Start acp varchar",
       "openTable"},
      {2, _T("user2"), nubo::ft_myvarbinary, charsetCp932, false, false, "Start acp varbinary",
       "openTable2"},
      {3, _T("user3"), nubo::ft_mywvarchar, charsetCp932, true, true, "Start unicode varchar",
       "openTable3"},
      {4, _T("user4"), nubo::ft_mywvarbinary, charsetCp932, true, false, "Start unicode varbinary",
       "openTable4"},
      {5, _T("user5"), nubo::ft_myvarchar, charsetUtf8mb4, true, true, "Start utf8 varchar",
       "openTable5"},
  };
  return tables;
}

std::vector<varTable> varTablesInUse(database* db) {
  const bool wideTypes = serverSupportsUnicodeFields(db);
  std::vector<varTable> tables;
  for (const varTable& t : allVarTables())
    if (t.nameType != nubo::ft_mywvarchar || wideTypes) tables.push_back(t);
  return tables;
}

const _TCHAR* varDatabaseUri(const _TCHAR* schemaFile) {
  return makeUri(uriScheme, hostName, _T("testvar"), schemaFile);
}

bool openVarDatabase(database* db) {
  return openDatabase(db, varDatabaseUri(_T("test.bdf")), openReadOnly, plainMessage("open 1"));
}

bool supportsUnicodeFields(const nubo::btrVersion& server) {
  // Version numbers are 16-bit unsigned on the wire.
  const unsigned major = static_cast<std::uint16_t>(server.majorVersion);
  const unsigned minor = static_cast<std::uint16_t>(server.minorVersion);
  return !(server.moduleType == 'M' && major <= 5 && minor <= 5);
}

bool serverSupportsUnicodeFields(database* db) {
  // A failed request fills nothing: the zeroed entry then counts as a
  // server that takes the wide types, as any unknown server does.
  nubo::btrVersions versions = {};
  db->getBtrVersion(&versions);
  return supportsUnicodeFields(versions.versions[1]);
}

void createVarDatabase(database* db) {
  // A "testvar" left by an interrupted run would fail this case and leave
  // its old records for the later ones: it goes first.
  if (db->open(varDatabaseUri(_T("test.bdf")), schemaTableType, openReadOnly, nullptr, nullptr))
    db->drop();

  if (!createDatabase(db, varDatabaseUri(_T("test.bdf")),
                      statusMessage("createNewDataBase stat = ")))
    return;
  if (!openDatabase(db, varDatabaseUri(_T("test.bdf")), openNormal,
                    plainMessage("createNewDataBase 1")))
    return;

  for (const varTable& spec : varTablesInUse(db)) createVarTable(db, spec);

  // Reopening through the schema-table name makes the engine build that
  // table from the definitions it holds; nothing below depends on it.
  db->close();
  db->open(varDatabaseUri(_T("ostrel_schema")), schemaTableType, openNormal, nullptr, nullptr);
}

void dropVarDatabase(database* db) {
  if (!openDatabase(db, varDatabaseUri(_T("test.bdf")), openReadOnly,
                    statusMessage("open stat = ")))
    return;
  dropDatabase(db, plainMessage("DropDataBaseVar"));
}

}  // namespace qlm::check
