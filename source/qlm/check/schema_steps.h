#ifndef QLM_CHECK_SCHEMA_STEPS_H
#define QLM_CHECK_SCHEMA_STEPS_H

// Steps shared by the cases that create a database and define its tables
// through the schema dictionary.
//
// Threads: the runner's thread only.

#include <cstdint>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm {
namespace check {

// A table definition header with every byte zero (the constructor's
// defaults gone) but the names, the id, "no key" for the three special
// keys, page size 2048 and the charset index. The schema fills in the rest
// when it stores the definition.
db::protocol::nubo::tabledef tableHeader(short id, const _TCHAR* tableName,
                                         const _TCHAR* fileName, std::uint8_t charsetIndex = 0);

// Creates the schema file that uri() names; when it exists already (59),
// dropExisting runs and the create is tried once more. Then opens it for
// writing. Each of the two steps is checked with its message followed by
// the status. The schema, or null when the open failed.
db::protocol::nubo::client::dbdef* createSchema(
    db::protocol::nubo::client::database* db, const _TCHAR* (*uri)(),
    void (*dropExisting)(db::protocol::nubo::client::database*), const char* createMessage,
    const char* openMessage);

}  // namespace check
}  // namespace qlm

#endif
