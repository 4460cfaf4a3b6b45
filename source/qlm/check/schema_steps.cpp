#include "qlm/check/schema_steps.h"

#include "qlm/check/test_database.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qlm {
namespace check {

namespace nubo = db::protocol::nubo;
using nubo::client::database;
using nubo::client::dbdef;

nubo::tabledef tableHeader(short id, const _TCHAR* tableName, const _TCHAR* fileName,
                           std::uint8_t charsetIndex) {
  nubo::tabledef td;
  std::memset(static_cast<void*>(&td), 0, sizeof td);
  td.setTableName(tableName);
  td.setFileName(fileName);
  td.id = id;
  td.primaryKeyNum = 255;
  td.parentKeyNum = 255;
  td.replicaKeyNum = 255;
  td.pageSize = 2048;
  td.m_charsetIndex = charsetIndex;
  return td;
}

dbdef* createSchema(database* db, const _TCHAR* (*uri)(), void (*dropExisting)(database*),
                    const char* createMessage, const char* openMessage) {
  const short statusFileExists = 59;
  db->create(uri(), schemaTableType);
  if (db->stat() == statusFileExists) {
    dropExisting(db);
    db->create(uri(), schemaTableType);
  }
  BOOST_CHECK_MESSAGE(db->stat() == 0, createMessage << db->stat());

  db->open(uri(), schemaTableType, openNormal, nullptr, nullptr);
  BOOST_CHECK_MESSAGE(db->stat() == 0, openMessage << db->stat());
  // A failed open leaves the database object without a schema.
  return db->dbDef();
}

}  // namespace check
}  // namespace qlm
