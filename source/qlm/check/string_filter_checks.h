#ifndef QLM_CHECK_STRING_FILTER_CHECKS_H
#define QLM_CHECK_STRING_FILTER_CHECKS_H

// The first cases of the suite filter: the database "testString" with three
// tables whose fields "name" and "namew" are string types of three kinds
// (zero-terminated, length-prefixed, blob), five rows of Japanese and ASCII
// texts in each, read back by every key, filtered by prefix and by whole
// value, and updated.
//
// Ownership: every routine takes the case's database object or a table
// opened on it; the driver releases the tables. Threads: the runner's
// thread only.

#include <cstdint>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm::check {

// Defines one table: id (Integer), name and namew (the two types, 44
// bytes of text each), one key on each field.
void createStringFilterTable(db::protocol::nubo::client::database* db, short tableId,
                             const _TCHAR* tableName, std::uint8_t nameType,
                             std::uint8_t namewType);
// The five rows, in one bulk insert.
void insertStringFilterRows(db::protocol::nubo::client::table* tb);
// Reads rows back by keys 0, 1 and 2.
void readStringFilterRows(db::protocol::nubo::client::table* tb);
// Prefix and whole-value filters, filtered finds both ways, counts.
void checkStringFilterFinds(db::protocol::nubo::client::table* tb);
// Rewrites the texts of the first two records in key 0 order.
void updateStringFilterRows(db::protocol::nubo::client::table* tb);

// Case bodies, in run order.
void checkStringFilters(db::protocol::nubo::client::database* db);
void dropStringDatabase(db::protocol::nubo::client::database* db);

}  // namespace qlm::check

#endif
