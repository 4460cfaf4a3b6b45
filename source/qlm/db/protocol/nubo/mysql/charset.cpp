/*
 * Answers charset questions from one constant table whose row number is the charset index. The
 * forward lookups check the index and then read the row directly, while the reverse lookups scan
 * upward from row 1, so the lowest matching row wins. Nothing is written after initialization.
 */
#include "qlm/db/protocol/nubo/mysql/charset.h"

#include <cstdint>
#include <cstring>

namespace qlm::db::protocol::nubo::mysql {

namespace {

struct charsetRow {
  std::uint16_t codePage;
  char name[12];
  std::int8_t maxBytes;
};

// The index of a row is persisted in definitions: never reorder.
const charsetRow charsetTable[charsetCount] = {
    {1252, "acp", 1},      {1252, "latin1", 1},   {950, "big5", 2},
    {850, "dec8", 1},      {850, "cp850", 1},     {0, "hp8", 1},
    {20866, "koi8r", 1},   {28592, "latin2", 1},  {20107, "swe7", 1},
    {1252, "ascii", 1},    {50220, "ujis", 3},    {932, "sjis", 2},
    {1255, "hebrew", 1},   {0, "tis620", 1},      {949, "euckr", 2},
    {20866, "koi8u", 1},   {936, "gb2312", 2},    {1253, "greek", 1},
    {1250, "cp1250", 1},   {0, "gbk", 2},         {0, "latin5", 1},
    {0, "armscii8", 1},    {65001, "utf8", 3},    {1200, "ucs2", 2},
    {866, "cp866", 1},     {0, "keybcs2", 1},     {0, "macce", 1},
    {0, "macroman", 1},    {852, "cp852", 1},     {0, "latin7", 1},
    {65001, "utf8mb4", 4}, {1251, "cp1251", 1},   {1201, "utf16", 4},
    {1200, "utf16le", 4},  {1256, "cp1256", 1},   {1257, "cp1257", 1},
    {12000, "utf32", 4},   {0, "binary", 1},      {932, "cp932", 2},
    {0, "geostd8", 1},     {51932, "eucjpms", 3},
};

// Keeps row 0 out of the name and code page lookups, matching the reverse scans that start at 1.
bool isLookupRow(int index) { return index >= 1 && index < charsetCount; }

}  // namespace

unsigned charsize(int index) {
  // The fallback of 1 keeps the result nonzero, because fielddef_t::charNum divides by it.
  if (index < 0 || index >= charsetCount) return 1;
  return static_cast<unsigned>(charsetTable[index].maxBytes);
}

const char* charsetName(int index) { return isLookupRow(index) ? charsetTable[index].name : ""; }

int charsetIndex(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 1; i < charsetCount; ++i)
    if (std::strcmp(charsetTable[i].name, name) == 0) return i;
  return -1;
}

// Several rows share a code page, so a round trip may change the index: row 30 (utf8mb4) has
// 65001, but 65001 finds row 22 (utf8) first. Code page 0 matches row 5.
int charsetIndex(unsigned short codePage) {
  for (int i = 1; i < charsetCount; ++i)
    if (charsetTable[i].codePage == codePage) return i;
  return -1;
}

unsigned codePage(unsigned short index) {
  return isLookupRow(index) ? charsetTable[index].codePage : 0;
}

}  // namespace qlm::db::protocol::nubo::mysql
