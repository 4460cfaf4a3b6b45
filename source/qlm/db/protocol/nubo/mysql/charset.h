#ifndef QLM_DB_PROTOCOL_NUBO_MYSQL_CHARSET_H
#define QLM_DB_PROTOCOL_NUBO_MYSQL_CHARSET_H

// The constant character-set table behind the charset index of field and
// table definitions (0 to 40) and its lookups: bytes per character, name,
// Windows code page, and the reverse lookups by name and code page. Row 0
// ("acp") is read only by charsize. Constant data; safe from any thread.

namespace qlm::db::protocol::nubo::mysql {

// Rows of the table, indexes 0 to charsetCount - 1.
constexpr int charsetCount = 41;

// Maximum bytes per character; 1 for an index outside the table.
unsigned charsize(int index);
// Name of rows 1 to 40; "" for any other index.
const char* charsetName(int index);
// First index 1 to 40 with exactly this name (case-sensitive); -1 if none.
int charsetIndex(const char* name);
// First index 1 to 40 with this code page; -1 if none.
int charsetIndex(unsigned short codePage);
// Code page of rows 1 to 40 (0 where the charset has none); 0 otherwise.
unsigned codePage(unsigned short index);

}  // namespace qlm::db::protocol::nubo::mysql

#endif
