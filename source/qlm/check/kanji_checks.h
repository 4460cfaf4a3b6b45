#ifndef QLM_CHECK_KANJI_CHECKS_H
#define QLM_CHECK_KANJI_CHECKS_H

// The suite kanjiSchema: a database, schema file, table, table file and
// fields named in kanji, and Japanese texts written and read back by key.
// The narrow build holds the names as code page 932 text and turns them
// into UTF-8 for the server once, in the create case; the other cases use
// the names as they find them.
//
// Ownership: every routine takes the case's database object and releases
// the tables it opens. Threads: the runner's thread only.

#include "qlm/db/protocol/nubo/client/database.h"

namespace qlm::check {

// Narrow build: the five names from the ANSI code page to UTF-8, once per
// process. Nothing in the wide build.
void convertKanjiNamesToUtf8();

// Case bodies, in run order.
void createKanjiDatabase(db::protocol::nubo::client::database* db);
void insertKanjiRecords(db::protocol::nubo::client::database* db);
void readKanjiRecords(db::protocol::nubo::client::database* db);
void dropKanjiDatabase(db::protocol::nubo::client::database* db);

}  // namespace qlm::check

#endif
