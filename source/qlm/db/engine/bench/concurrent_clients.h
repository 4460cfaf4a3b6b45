#ifndef QLM_DB_ENGINE_BENCH_CONCURRENT_CLIENTS_H
#define QLM_DB_ENGINE_BENCH_CONCURRENT_CLIENTS_H

// Inserts from several clients at once, in and out of transactions, and
// bulk insert outside a transaction.

#include <string>

namespace qlm::db::engine::bench {

// Bulk insert (operation 40) of `records` 45-byte records into `uri`
// outside a transaction.
void bulkInsertRate(const std::string& uri, int records);

// Two clients in transactions of their own; 20 inserts in a transaction
// against the same inserts alone; eight clients against one. All in `uri`.
void transactionsAndClients(const std::string& uri);

}  // namespace qlm::db::engine::bench

#endif
