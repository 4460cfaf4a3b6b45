#ifndef QLM_BENCH_BENCH_WORKLOADS_H
#define QLM_BENCH_BENCH_WORKLOADS_H

// The nine timed workloads of the benchmark and the delete of a key range
// that precedes the inserts. Each works on the keys [first, end) of the
// table "user" (field 0 "id", Integer, key 0; field 1 "name", myVarChar)
// through the high-level API, and turns every failure into
// qlm::rtl::exception: a record operation, a transaction end, a bulk
// commit, or a record read back with the wrong key.

#include "qlm/db/protocol/nubo/client/oslboostapi"

namespace qlm::bench {

namespace client = qlm::db::protocol::nubo::client;

// Modes of the workloads.
const int modePlain = 0;
const int modeTransaction = 1;
const int modeBulk = 2;
const int modeSnapshot = 4;

// The lock bias of every transaction: reads take no locks.
const short benchTransactionBias = 1700;
// Bytes the bulk buffer may grow to.
const int benchBulkBufferSize = 64535;

void deleteRecordRange(client::database_ptr db, client::table_ptr tb, int first, int end);
void insertBench(client::database_ptr db, client::table_ptr tb, int first, int end, int mode,
                 int step);
void readEachBench(client::database_ptr db, client::table_ptr tb, int first, int end, int mode);
void readRangeBench(client::database_ptr db, client::table_ptr tb, int first, int end, int step,
                    int mode);
void updateBench(client::database_ptr db, client::table_ptr tb, int first, int end, int mode,
                 int step);

// The timed work of benchmark function number (0 to 8) on the keys
// [first, end), whose length is a multiple of 20: what osbench_32 binds
// for benchRun.
void benchWork(int number, client::database_ptr db, client::table_ptr tb, int first, int end);

}  // namespace qlm::bench

#endif
