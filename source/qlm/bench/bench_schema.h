#ifndef QLM_BENCH_BENCH_SCHEMA_H
#define QLM_BENCH_BENCH_SCHEMA_H

// The benchmark's database when it does not exist yet: created, opened
// exclusively (an open in read-only mode could not store definitions) and
// given its one table, "user": field 0 "id" (Integer, 4 bytes) with the
// unique key 0 on it, field 1 "name" (myVarChar, 100 bytes).

#include "qlm/db/protocol/nubo/client/oslboostapi"

namespace qlm {
namespace bench {

namespace client = qlm::db::protocol::nubo::client;

// Sets params.mode to -4 (exclusive), creates and opens the database and
// writes the schema. Raises qlm::rtl::exception on any failure.
void createAndOpenDatabase(client::database_ptr db, client::databaseOpenParams& params);
void createBenchSchema(client::dbdef* def);

}  // namespace bench
}  // namespace qlm

#endif
