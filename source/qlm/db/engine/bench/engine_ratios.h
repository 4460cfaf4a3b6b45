#ifndef QLM_DB_ENGINE_BENCH_ENGINE_RATIOS_H
#define QLM_DB_ENGINE_BENCH_ENGINE_RATIOS_H

// Single engine calls against the bare loopback round trip of the same
// sizes, and the rates of the engine's long operations (a walk through a
// whole file, bulk insert in a transaction).

#include <string>

namespace qlm::db::engine::bench {

// Files are made in `database` on `host` (a "nubo://host/database?dbfile="
// prefix is built from them); each measurement runs `passes` times.
void engineRatios(const std::string& uriPrefix, int passes);

// Bulk insert of 45-byte records in full buffers, in bias-1700 transactions
// of about 20,000 records: records per second.
void bulkInTransactionRate(const std::string& uriPrefix, int records, int passes);

}  // namespace qlm::db::engine::bench

#endif
