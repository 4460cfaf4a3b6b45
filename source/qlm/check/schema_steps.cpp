/*
 * Runs calls on the database and its schema dictionary, reads the status they leave in the object
 * and turns it into a logged check through checkStep. A table definition is built in a fixed
 * order: createSchema yields the dictionary, tableHeader and insertTable register the table, then
 * fields and finally keys are added, since key segments refer to fields by number.
 */
#include "qlm/check/schema_steps.h"

#include "qlm/check/client_names.h"
#include "qlm/check/test_database.h"
#include "qlm/db/protocol/nubo/engine_status.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qlm::check {

bool checkStep(bool passed, short status, const stepMessage& message) {
  // The macro puts its message expression behind a stream, so a std::string followed by a short is
  // valid here; "insertTable stat = " with status 59 logs "insertTable stat = 59".
  if (message.withStatus)
    BOOST_CHECK_MESSAGE(passed, message.text << status);
  else
    BOOST_CHECK_MESSAGE(passed, message.text);
  return passed;
}

bool createDatabase(database* db, const _TCHAR* uri, const stepMessage& message) {
  db->create(uri, schemaTableType);
  return checkStatus(db->stat(), message);
}

bool openDatabase(database* db, const _TCHAR* uri, short mode, const stepMessage& message) {
  db->open(uri, schemaTableType, mode, nullptr, nullptr);
  return checkStatus(db->stat(), message);
}

bool dropDatabase(database* db, const stepMessage& message) {
  db->drop();
  return checkStatus(db->stat(), message);
}

void openAndDropDatabase(database* db, const _TCHAR* uri, short mode,
                         const stepMessage& openMessage, const stepMessage& dropMessage) {
  openDatabase(db, uri, mode, openMessage);
  dropDatabase(db, dropMessage);
}

table* openTable(database* db, const _TCHAR* name, const stepMessage& message) {
  table* tb = db->openTable(name, openNormal, true, nullptr, nullptr);
  checkStatus(db->stat(), message);
  return tb;
}

table* openTable(database* db, short tableId, const stepMessage& message) {
  table* tb = db->openTable(tableId, openNormal, true, nullptr, nullptr);
  checkStatus(db->stat(), message);
  return tb;
}

dbdef* createSchema(database* db, const _TCHAR* (*uri)(), void (*dropExisting)(database*),
                    const char* createMessage, const char* openMessage) {
  db->create(uri(), schemaTableType);
  // Only this status leads to a drop; another create failure goes straight to the check below. The
  // second create replaces the status the drop left, so the check judges the create.
  if (db->stat() == qlm::db::protocol::nubo::engineStatus::fileExists) {
    dropExisting(db);
    db->create(uri(), schemaTableType);
  }
  checkStatus(db->stat(), statusMessage(createMessage));
  openDatabase(db, uri(), openNormal, statusMessage(openMessage));
  // A failed open leaves the database object without a schema.
  return db->dbDef();
}

nubo::tabledef tableHeader(short id, const _TCHAR* tableName, const _TCHAR* fileName,
                           std::uint8_t charsetIndex) {
  nubo::tabledef td;
  // Must come before the setters, as it would wipe the names. Zero would name key 0 in the three
  // special keys, hence the 255 given to each below.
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

void insertTable(dbdef* def, nubo::tabledef& header, const stepMessage& message) {
  def->insertTable(&header);
  checkStatus(def->stat(), message);
}

nubo::fielddef* insertField(dbdef* def, short tableId, short number, const _TCHAR* name,
                            std::uint8_t type, const stepMessage& missing) {
  nubo::fielddef* fd = def->insertField(tableId, number);
  // The pointer decides, not the status: a null field fails even with status 0.
  checkStep(fd != nullptr, def->stat(), missing);
  if (!fd) return nullptr;
  fd->setName(name);
  fd->type = type;
  return fd;
}

// True means the field was obtained, even if storing it failed, so defineUserFields stops only at
// a missing field.
bool defineFixedField(dbdef* def, short tableId, short number, const fixedField& field) {
  nubo::fielddef* fd = insertField(def, tableId, number, field.name, field.type);
  if (!fd) return false;
  fd->len = field.length;
  def->updateTableDef(tableId, true);
  checkStatus(def->stat(), statusMessage(field.storedMessage));
  return true;
}

bool defineOneSegmentKey(dbdef* def, short tableId, short number, std::uint8_t field,
                         std::uint16_t flags) {
  nubo::keydef* kd = def->insertKey(tableId, number);
  checkStep(kd != nullptr, def->stat(), statusMessage("insertKey stat = "));
  if (!kd) return false;
  kd->segments[0].fieldNum = field;
  // Or-ing keeps flags the new segment already carries.
  kd->segments[0].flags |= flags;
  kd->segmentCount = 1;
  def->updateTableDef(tableId, true);
  return true;
}

}  // namespace qlm::check
