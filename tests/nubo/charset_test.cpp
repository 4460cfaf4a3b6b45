/*
 * Checks the charset table in both directions: from an index to its character size, name and code
 * page, and from a name or a code page back to an index. Inputs without a match are tested next to
 * the real ones, since the lookups answer them with a fixed value and not with an error.
 */
#include <boost/test/unit_test.hpp>

#include <string>

#include "qlm/db/protocol/nubo/mysql/charset.h"

namespace mysql = qlm::db::protocol::nubo::mysql;

BOOST_AUTO_TEST_SUITE(charset_table)

BOOST_AUTO_TEST_CASE(bytes_per_character) {
  struct {
    int index;
    // Index 0 and index 41 have no name, yet their size is 1 and not 0, so a length multiplied by
    // it is kept.
    unsigned size;
  } cases[] = {{0, 1},  {1, 1},  {2, 2},  {10, 3}, {11, 2},  {22, 3},  {23, 2},
               {30, 4}, {33, 4}, {36, 4}, {40, 3}, {41, 1},  {255, 1}, {-1, 1}};
  for (const auto& c : cases) BOOST_TEST(mysql::charsize(c.index) == c.size, "index " << c.index);
}

BOOST_AUTO_TEST_CASE(names_both_ways) {
  BOOST_TEST(mysql::charsetName(1) == std::string("latin1"));
  BOOST_TEST(mysql::charsetName(40) == std::string("eucjpms"));
  BOOST_TEST(mysql::charsetName(0) == std::string(""));
  BOOST_TEST(mysql::charsetName(41) == std::string(""));
  BOOST_TEST(mysql::charsetName(-5) == std::string(""));
  // Every row's name leads back to the row.
  for (int i = 1; i < mysql::charsetCount; ++i)
    BOOST_TEST(mysql::charsetIndex(mysql::charsetName(i)) == i);
  BOOST_TEST(mysql::charsetIndex("utf8") == 22);
  BOOST_TEST(mysql::charsetIndex("UTF8") == -1);
  BOOST_TEST(mysql::charsetIndex("acp") == -1);
  BOOST_TEST(mysql::charsetIndex(static_cast<const char*>(nullptr)) == -1);
}

BOOST_AUTO_TEST_CASE(code_pages_both_ways) {
  struct {
    unsigned short index;
    unsigned codePage;
  } pages[] = {{38, 932}, {13, 0}, {0, 0}, {41, 0}, {22, 65001}, {33, 1200}, {40, 51932},
               {10, 50220}, {32, 1201}, {36, 12000}};
  for (const auto& c : pages) BOOST_TEST(mysql::codePage(c.index) == c.codePage, "index " << c.index);

  // The lowest row wins where code pages repeat.
  struct {
    unsigned short codePage;
    // Row 38 also has code page 932, but 932 leads to row 11, so going to a code page and back can
    // end on another row. Index 0 reports code page 0 as well, yet the lookup of 0 gives 5.
    int index;
  } lookups[] = {{932, 11},  {65001, 22}, {1200, 23}, {0, 5},   {874, -1},
                 {1252, 1},  {850, 3},    {20866, 6}, {51932, 40}};
  for (const auto& c : lookups)
    BOOST_TEST(mysql::charsetIndex(c.codePage) == c.index, "code page " << c.codePage);
}

BOOST_AUTO_TEST_SUITE_END()
