#ifndef QLM_CHECK_VAR_FIELD_CHECKS_H
#define QLM_CHECK_VAR_FIELD_CHECKS_H

// The suite var_field: the database "testvar" with five tables whose field
// "name" is one of the variable-length types (text and binary, in code page
// 932, UTF-16 and UTF-8), the text accessors on them, bulk insert, keyed
// and filtered reads. The cases run in order: later ones read the records
// that varInsert leaves on the server.
//
// Ownership: every routine takes the case's database object and releases
// the tables it opens. Threads: the runner's thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm::check {

// One table of "testvar": fields id (Integer), name (the type below),
// groupid (Integer); key 0 on id, key 1 on name and groupid.
struct varTable {
  short id;
  const _TCHAR* name;
  std::uint8_t nameType;
  std::uint8_t charsetIndex;
  bool isUnicode;  // "name" holds UTF-16 or UTF-8 rather than code page 932
  bool isVarChar;  // capacity counted in characters rather than bytes
  const char* startMessage;
  const char* openMessage;
};

// Field numbers of every table.
constexpr short varIdField = 0;
constexpr short varNameField = 1;
constexpr short varGroupField = 2;

// The tables in id order; "user3" (myWVarChar) exists only on servers that
// take the wide variable-length types.
const std::vector<varTable>& allVarTables();
std::vector<varTable> varTablesInUse(db::protocol::nubo::client::database* db);

// URI of "testvar" with the given schema file.
const _TCHAR* varDatabaseUri(const _TCHAR* schemaFile);

// Opens "testvar" read-only, checked as "open 1"; false when it failed.
bool openVarDatabase(db::protocol::nubo::client::database* db);

// Whether a server with this database-server version entry takes the wide
// variable-length types: all but type 'M' at version 5.5 or lower.
bool supportsUnicodeFields(const db::protocol::nubo::btrVersion& server);
bool serverSupportsUnicodeFields(db::protocol::nubo::client::database* db);

// What "name" keeps of the long Japanese text followed by 1: its first
// three characters, or its first six in the UTF-16 binary type; and of the
// digits "1232": "123" in the character types.
const _TCHAR* keptLongText(const varTable& t);
const _TCHAR* keptDigits(const varTable& t);

// The keyed reads and the filters go over the records insertVarRecords left
// in three passes, each over every table in use before the next: on key 0
// with what "name" keeps of the long text, on key 0 with what it keeps of
// the digits, and on key 1 with the name "120". Opens "testvar" read-only
// first (nothing runs when that fails); values[i] is pass i's number.
typedef void varPass(db::protocol::nubo::client::database* db,
                     const std::basic_string<_TCHAR>& tableName,
                     const std::basic_string<_TCHAR>& text, int value, char keyNumber);
void runVarPasses(db::protocol::nubo::client::database* db, const int (&values)[3],
                  varPass* pass);
// A pass's table, opened (checked as "openTable"; null when that failed)
// with an empty record and the pass's key value set: the id `value` on key
// 0, or on key 1 the name `text` and the groupid `value` + 10. The pass
// releases it.
db::protocol::nubo::client::table* openVarPassTable(db::protocol::nubo::client::database* db,
                                                    const std::basic_string<_TCHAR>& tableName,
                                                    const std::basic_string<_TCHAR>& text,
                                                    int value, char keyNumber);

// Case bodies, in run order.
void createVarDatabase(db::protocol::nubo::client::database* db);
void checkVarFields(db::protocol::nubo::client::database* db);
void insertVarRecords(db::protocol::nubo::client::database* db);
void readVarRecords(db::protocol::nubo::client::database* db);
void filterVarRecords(db::protocol::nubo::client::database* db);
void dropVarDatabase(db::protocol::nubo::client::database* db);

// Logs bytes as rows of 16: hexadecimal, then the bytes as characters.
void dumpBytes(const unsigned char* bytes, int length);

}  // namespace qlm::check

#endif
