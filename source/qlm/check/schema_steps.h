#ifndef QLM_CHECK_SCHEMA_STEPS_H
#define QLM_CHECK_SCHEMA_STEPS_H

// The steps with which the cases create, open and drop their databases,
// define tables through the schema dictionary and open tables, each checked
// with the message its case gives. Every check is at the framework's CHECK
// level: a failed step is logged and counted, and the caller decides
// whether to go on (most do).
//
// Threads: the runner's thread only.

#include <cstdint>
#include <string>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm::check {

// What a failed step logs: its text, followed with no separator by the
// status in decimal where the step's message names the status. The cases'
// messages are fixed texts that the logs are read by, so each keeps its own.
struct stepMessage {
  std::string text;
  bool withStatus;
};
inline stepMessage statusMessage(std::string text) { return {std::move(text), true}; }
inline stepMessage plainMessage(std::string text) { return {std::move(text), false}; }

// Logs the message, with `status` where it names one, when the step has
// not passed. Whether it passed.
bool checkStep(bool passed, short status, const stepMessage& message);
// The usual step: passed when its status is 0.
inline bool checkStatus(short status, const stepMessage& message) {
  return checkStep(status == 0, status, message);
}

// database::create of uri with a schema table; db's status checked.
bool createDatabase(db::protocol::nubo::client::database* db, const _TCHAR* uri,
                    const stepMessage& message);
// database::open of uri with a schema table in mode, no directory and no
// owner name; db's status checked.
bool openDatabase(db::protocol::nubo::client::database* db, const _TCHAR* uri, short mode,
                  const stepMessage& message);
// database::drop of the database db has open; db's status checked.
bool dropDatabase(db::protocol::nubo::client::database* db, const stepMessage& message);
// Opens uri in mode and drops it, each step checked. The drop is tried
// also after a failed open, and then reports that there is no schema.
void openAndDropDatabase(db::protocol::nubo::client::database* db, const _TCHAR* uri, short mode,
                         const stepMessage& openMessage, const stepMessage& dropMessage);

// database::openTable by name or by id in normal mode, creating the table's
// file on first use; db's status (which carries the table's open status)
// checked. The table goes to the caller, who releases it; null when it did
// not open.
db::protocol::nubo::client::table* openTable(db::protocol::nubo::client::database* db,
                                             const _TCHAR* name, const stepMessage& message);
db::protocol::nubo::client::table* openTable(db::protocol::nubo::client::database* db,
                                             short tableId, const stepMessage& message);

// Creates the schema file that uri() names; when it exists already (59),
// dropExisting runs and the create is tried once more. Then opens it for
// writing. Each of the two steps is checked with its message followed by
// the status. The schema, or null when the open failed.
db::protocol::nubo::client::dbdef* createSchema(
    db::protocol::nubo::client::database* db, const _TCHAR* (*uri)(),
    void (*dropExisting)(db::protocol::nubo::client::database*), const char* createMessage,
    const char* openMessage);

// A table definition header with every byte zero (the constructor's
// defaults gone) but the names, the id, "no key" for the three special
// keys, page size 2048 and the charset index. The schema fills in the rest
// when it stores the definition.
db::protocol::nubo::tabledef tableHeader(short id, const _TCHAR* tableName,
                                         const _TCHAR* fileName, std::uint8_t charsetIndex = 0);

// Stores the header as a new table of the schema; the schema's status
// checked.
void insertTable(db::protocol::nubo::client::dbdef* def, db::protocol::nubo::tabledef& header,
                 const stepMessage& message);

// dbdef::insertField, named and typed; its length is the caller's. Null,
// logged with `missing` and the schema's status, when the schema gives no
// field.
db::protocol::nubo::fielddef* insertField(
    db::protocol::nubo::client::dbdef* def, short tableId, short number, const _TCHAR* name,
    std::uint8_t type, const stepMessage& missing = statusMessage("insertField stat = "));

// A field of fixed length, and the message of the check after it is stored
// (followed by the status).
struct fixedField {
  const _TCHAR* name;
  std::uint8_t type;
  std::uint16_t length;
  const char* storedMessage;
};

// Inserts the field, stores the table definition and checks the schema's
// status. False, with nothing stored, when the schema gives no field.
bool defineFixedField(db::protocol::nubo::client::dbdef* def, short tableId, short number,
                      const fixedField& field);

// Key flags of the cases' tables: a unique key that may change, and one
// that also allows duplicates.
constexpr std::uint16_t uniqueKeyFlags =
    db::protocol::nubo::keyFlagExtendedType | db::protocol::nubo::keyFlagModifiable;
constexpr std::uint16_t duplicateKeyFlags = uniqueKeyFlags | db::protocol::nubo::keyFlagDuplicates;

// Adds key `number` with one segment on field `field`, its flags or-ed in,
// and stores the table definition; the store's status is the caller's to
// check. False, logged as "insertKey stat = " + status, when the schema
// gives no key.
bool defineOneSegmentKey(db::protocol::nubo::client::dbdef* def, short tableId, short number,
                         std::uint8_t field, std::uint16_t flags);

}  // namespace qlm::check

#endif
