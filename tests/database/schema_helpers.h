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

// Appends `count` fields to table id in order; the dictionary's status is
// left for the caller to check.
inline void insertFields(client::dbdef* def, short id, const fieldSpec* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    db::protocol::nubo::fielddef* fd = def->insertField(id, static_cast<short>(i));
    BOOST_REQUIRE(fd != nullptr);
    fd->setNameA(fields[i].name);
    fd->type = fields[i].type;
    fd->len = fields[i].len;
    if (fields[i].charset != 0) fd->setCharsetIndex(fields[i].charset);
  }
}

// Inserts table id with the fields in order and a unique key on field 0;
// the dictionary's status is left for the caller to check.
inline void defineTable(client::dbdef* def, short id, const char* name, const char* file,
                        std::initializer_list<fieldSpec> fields) {
  db::protocol::nubo::tabledef header;
  std::memset(static_cast<void*>(&header), 0, sizeof header);
  header.setTableNameA(name);
  header.setFileNameA(file);
  header.id = id;
  header.primaryKeyNum = header.parentKeyNum = header.replicaKeyNum = 255;
  header.pageSize = 2048;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  insertFields(def, id, fields.begin(), fields.size());
  db::protocol::nubo::keydef* key = def->insertKey(id, 0);
  BOOST_REQUIRE(key != nullptr);
  key->segmentCount = 1;
  key->segments[0].fieldNum = 0;
  key->segments[0].flags = 0x0102;
  def->updateTableDef(id, true);
}

}  // namespace qlm::tests

#endif
