#ifndef QLM_BENCH_BENCH_SCHEMA_H
#define QLM_BENCH_BENCH_SCHEMA_H

// The benchmark's database when it does not exist yet: created, opened
// exclusively (an open in read-only mode could not store definitions) and
// given its one table, "user": field 0 "id" (Integer, 4 bytes) with the
// unique key 0 on it, field 1 "name" (myVarChar, 100 bytes).

#include <string>

#include "qlm/db/protocol/nubo/client/oslboostapi"

namespace qlm::bench {

namespace client = qlm::db::protocol::nubo::client;

// A new database object with the database of uri open: read-only (mode
// -2) when it exists, else created with its schema and open exclusively
// (mode -4). params receives the URI and the mode. Raises
// qlm::rtl::exception on any failure.
client::database_ptr openBenchDatabase(const std::wstring& uri,
                                       client::databaseOpenParams& params);
// Sets params.mode to -4 (exclusive), creates and opens the database and
// writes the schema. Raises qlm::rtl::exception on any failure.
void createAndOpenDatabase(client::database_ptr db, client::databaseOpenParams& params);
void createBenchSchema(client::dbdef* def);

}  // namespace qlm::bench

#endif
