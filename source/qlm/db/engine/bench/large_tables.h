#ifndef QLM_DB_ENGINE_BENCH_LARGE_TABLES_H
#define QLM_DB_ENGINE_BENCH_LARGE_TABLES_H

// What a table's size costs a keyed read: random keyed reads in a file of
// `records` records against the same reads in a file of 20,000, timed back
// to back in each pass, through the server and on a local database served
// in-process.

#include <string>

namespace qlm::db::engine::bench {

// `uriPrefix` names files on the server ("nubo://host/database?dbfile=");
// the local database is made in a temporary directory and removed after.
void keyedReadAtScale(const std::string& uriPrefix, int records, int passes);

}  // namespace qlm::db::engine::bench

#endif
