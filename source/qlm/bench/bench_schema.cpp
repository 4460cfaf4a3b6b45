/*
 * Opens the benchmark's database and, when the first open fails, creates it and writes its schema.
 * openBenchDatabase hands over to createAndOpenDatabase, which needs the database open before
 * createBenchSchema can edit its definitions. The schema is built in a fixed order of table,
 * fields and key, with the dbdef's status checked after the steps. The params object carries the
 * URI and mode through these calls and back to the caller.
 */
#include "qlm/bench/bench_schema.h"

#include <string>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace qlm::bench {

using client::dbdef;
using client::nstable;
namespace nubo = qlm::db::protocol::nubo;

namespace {

// Ties the definitions together: the table is inserted under this id, and its fields and key are
// added by the same id.
const short userTableId = 1;

// A null definition with status 0 is refused too: the next step would
// write through it.
void checkSchema(dbdef* def, const std::wstring& caption, bool made = true) {
  if (def->stat() != 0 || !made) nstable::throwError(caption.c_str(), def->stat());
}

// Fills the new field in place through the pointer insertField returns, so the null check has to
// come first. The caller follows up with updateTable.
void insertField(dbdef* def, short index, const wchar_t* name, std::uint8_t type,
                 std::uint16_t length) {
  nubo::fielddef* field = def->insertField(userTableId, index);
  checkSchema(def, std::wstring(L"Insert fielddef ") + name, field != nullptr);
  field->setName(name);
  field->type = type;
  field->len = length;
}

void updateTable(dbdef* def) {
  def->updateTableDef(userTableId, true);
  if (def->stat() == 0) return;
  // The table is looked up just to put its name in the message, and a null result leaves the name
  // out.
  const nubo::tabledef* table = def->tableDefs(userTableId);
  checkSchema(def, std::wstring(L"Update tabledef ") + (table ? table->tableName() : L""));
}

}  // namespace

client::database_ptr openBenchDatabase(const std::wstring& uri,
                                       client::databaseOpenParams& params) {
  client::database_ptr db = client::createDatabasePtr();
  // Without a database object there is no stat() to ask, so the reason comes from the static
  // createStatus.
  if (!db)
    nstable::throwError(L"No engine library can be loaded", client::database::createStatus());
  if (!params.setUri(uri.c_str())) nstable::throwError(L"databaseUri is too long", 11);
  params.mode = -2;
  params.type = 0;
  // A failed first open is no error: the database is then created.
  if (!db->open(params.uri, params.type, params.mode, nullptr, nullptr))
    createAndOpenDatabase(db, params);
  return db;
}

void createAndOpenDatabase(client::database_ptr db, client::databaseOpenParams& params) {
  params.mode = -4;
  client::createDatabaseByUri(db, params);
  client::openDatabaseByUri(db, params);
  createBenchSchema(db->dbDef());
}

void createBenchSchema(dbdef* def) {
  nubo::tabledef header;
  header.setTableName(L"user");
  header.setFileName(L"user");
  header.id = userTableId;
  header.m_charsetIndex = 1;
  def->insertTable(&header);
  checkSchema(def, L"Insert tabledef user");

  insertField(def, 0, L"id", nubo::ft_integer, 4);
  insertField(def, 1, L"name", nubo::ft_myvarchar, 100);
  // The fields are updated before the key is added, since the key refers to one of them by number;
  // the key then needs an update of its own.
  updateTable(def);

  nubo::keydef* key = def->insertKey(userTableId, 0);
  checkSchema(def, L"Insert keydef ", key != nullptr);
  // Field 0 is "id", the first field inserted above.
  key->segments[0].fieldNum = 0;
  key->segments[0].flags |= 0x0102;  // modifiable, extended type; no duplicates
  key->segmentCount = 1;
  updateTable(def);
}

}  // namespace qlm::bench
