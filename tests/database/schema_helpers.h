#ifndef QLM_TESTS_DATABASE_SCHEMA_HELPERS_H
#define QLM_TESTS_DATABASE_SCHEMA_HELPERS_H

// The fixture of the server-backed tests of the client library: owning
// pointers for database objects and tables, text conversion, a database
// created with its schema and opened in one call, and a table defined in one
// call from a list of fields and a unique key on the first one.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "database_place.h"

namespace qlm::tests {

namespace client = qlm::db::protocol::nubo::client;
using client::database;
using client::dbdef;
using client::table;
typedef std::basic_string<_TCHAR> tstring;

inline tstring toText(const std::string& ascii) { return tstring(ascii.begin(), ascii.end()); }
inline std::string toAscii(const _TCHAR* text) {
  const tstring t = text != nullptr ? text : _T("");
  return std::string(t.begin(), t.end());
}

struct databaseDeleter {
  void operator()(client::database* db) const { client::database::destroy(db); }
};
typedef std::unique_ptr<client::database, databaseDeleter> databasePtr;

struct tableReleaser {
  void operator()(client::table* tb) const {
    if (tb != nullptr) tb->release();
  }
};
typedef std::unique_ptr<client::table, tableReleaser> tablePtr;

inline databasePtr newDatabase() {
  databasePtr db(client::database::create());
  BOOST_REQUIRE(db);
  return db;
}

// A new database at `uri` with its schema (0: a schema table, 1: DDF
// files), open in mode 0.
inline databasePtr createOpenDatabase(const tstring& uri, short schemaType = 0) {
  databasePtr db = newDatabase();
  db->create(uri.c_str(), schemaType);
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  BOOST_REQUIRE_MESSAGE(db->open(uri.c_str(), schemaType, 0), "open " << db->stat());
  return db;
}

// The file of a database where the tests keep it (server or local).
inline tstring placeUri(const std::string& database, const std::string& file) {
  return toText(databasePlace::instance().fileUri(database, file));
}

struct fieldSpec {
  const char* name;
  std::uint8_t type;
  std::uint16_t len;
  std::uint8_t charset = 0;  // 0: the table's
};

// Inserts table id with a header of the construction defaults and this page
// size, for fields to follow.
inline void insertTableHeader(client::dbdef* def, short id, const char* name, const char* file,
                              std::uint16_t pageSize) {
  db::protocol::nubo::tabledef header;
  header.setTableNameA(name);
  header.setFileNameA(file);
  header.id = id;
  header.pageSize = pageSize;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

// Inserts one field as field `index` of table id; the dictionary's status
// is left for the caller to check.
inline void insertField(client::dbdef* def, short id, short index, const fieldSpec& field) {
  db::protocol::nubo::fielddef* fd = def->insertField(id, index);
  BOOST_REQUIRE(fd != nullptr);
  fd->setNameA(field.name);
  fd->type = field.type;
  fd->len = field.len;
  if (field.charset != 0) fd->setCharsetIndex(field.charset);
}

// Appends `count` fields to table id in order; the dictionary's status is
// left for the caller to check.
inline void insertFields(client::dbdef* def, short id, const fieldSpec* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) insertField(def, id, static_cast<short>(i), fields[i]);
}

// Inserts table id the way the check program does: a zero-filled header
// with no primary, parent or replica key and pages of 2048 bytes.
inline void insertZeroedTableHeader(client::dbdef* def, short id, const char* name,
                                    const char* file) {
  db::protocol::nubo::tabledef header;
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  header.setTableNameA(name);
  header.setFileNameA(file);
  header.id = id;
  header.primaryKeyNum = header.parentKeyNum = header.replicaKeyNum = 255;
  header.pageSize = 2048;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

// Adds key 0 of table id: one segment on field `fieldNum`, of the field's
// own type, modifiable, no duplicates; then writes the definition; the dictionary's status is
// left for the caller to check.
inline void insertUniqueKey(client::dbdef* def, short id, short fieldNum) {
  db::protocol::nubo::keydef* key = def->insertKey(id, 0);
  BOOST_REQUIRE(key != nullptr);
  key->segmentCount = 1;
  key->segments[0].fieldNum = static_cast<std::uint8_t>(fieldNum);
  key->segments[0].flags =
      db::protocol::nubo::keyFlagExtendedType | db::protocol::nubo::keyFlagModifiable;
  def->updateTableDef(id, true);
}

// Inserts table id with the fields in order and a unique key on field 0;
// the dictionary's status is left for the caller to check.
inline void defineTable(client::dbdef* def, short id, const char* name, const char* file,
                        std::initializer_list<fieldSpec> fields) {
  insertZeroedTableHeader(def, id, name, file);
  insertFields(def, id, fields.begin(), fields.size());
  insertUniqueKey(def, id, 0);
}

}  // namespace qlm::tests

#endif
