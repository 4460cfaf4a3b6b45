#ifndef QLM_DB_ENGINE_BENCH_LIBRARY_RATIOS_H
#define QLM_DB_ENGINE_BENCH_LIBRARY_RATIOS_H

// Writes through the client library against the same writes sent straight
// through BTRCALLID: what the library adds to the engine's round trips.

#include <string>

namespace qlm::db::engine::bench {

// On the benchmark's schema ("user": integer id, myVarChar(100) name,
// unique key on id) in a new database `database` on `host`: inserts,
// updates by key and bulk inserts of 20, `passes` times each way.
void libraryRatios(const std::string& host, const std::string& database, int passes);

}  // namespace qlm::db::engine::bench

#endif
