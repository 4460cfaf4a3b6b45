// Variable-length text and binary fields in code page 932, UTF-16 and
// UTF-8 written by bulk insert and read back: every stored byte comes back,
// the length prefix counts exactly the bytes behind it, no character is cut
// in half, and the table holds as many records as were sent.

#define BOOST_TEST_MODULE var_records_server
#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/field_types.h"
#include "schema_helpers.h"
#include "server_process.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::database;
using nubo::client::dbdef;
using nubo::client::nstable;
using nubo::client::table;
using qlm::tests::databasePtr;
using qlm::tests::tablePtr;
using qlm::tests::tstring;

namespace {

typedef std::vector<unsigned char> bytes;

enum class encoding { cp932, utf16, utf8 };

struct varTable {
  short id;
  const _TCHAR* name;
  std::uint8_t type;
  std::uint8_t charsetIndex;
  std::uint16_t len;  // with the one-byte length prefix
  encoding stored;
};

// Three characters of the widest form behind the prefix, as the check
// program defines them.
const varTable tables[] = {
    {1, _T("user1"), nubo::ft_myvarchar, 38, 7, encoding::cp932},
    {2, _T("user2"), nubo::ft_myvarbinary, 38, 7, encoding::cp932},
    {3, _T("user3"), nubo::ft_mywvarchar, 38, 13, encoding::utf16},
    {4, _T("user4"), nubo::ft_mywvarbinary, 38, 13, encoding::utf16},
    {5, _T("user5"), nubo::ft_myvarchar, 30, 13, encoding::utf8},
};

// Characters of one, two, three and four bytes in UTF-8, a surrogate pair
// in UTF-16, half-width kana of one byte in code page 932, a blank.
const wchar_t pool[] = L"漢a字ｱ𩸽 b松本市のテ1";

// A text per record: a different start and length in the pool, so that the
// cut falls on every kind of character.
std::wstring textFor(int id) {
  const std::wstring all(pool);
  const std::size_t start = static_cast<std::size_t>(id) % all.size();
  const std::size_t length = static_cast<std::size_t>(id / 3) % 9;
  return (all + all).substr(start, length);
}

bool isCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Whether the bytes end on a whole character of their encoding.
bool endsWhole(const bytes& value, encoding e) {
  std::size_t i = 0;
  switch (e) {
    case encoding::cp932:
      while (i < value.size()) i += isCp932Lead(value[i]) ? 2 : 1;
      return i == value.size();
    case encoding::utf8:
      while (i < value.size()) {
        const unsigned char b = value[i];
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        for (std::size_t k = 1; k < n; ++k)
          if (i + k >= value.size() || (value[i + k] & 0xC0) != 0x80) return false;
        i += n;
      }
      return true;
    case encoding::utf16:
      if (value.size() % 2 != 0) return false;
      if (value.empty()) return true;
      const unsigned last = value[value.size() - 2] | (value[value.size() - 1] << 8);
      return last < 0xD800 || last > 0xDBFF;
  }
  return false;
}

bytes fieldBytes(table* tb, short field) {
  unsigned int size = 0;
  const unsigned char* p = static_cast<const unsigned char*>(tb->getFVbin(field, size));
  return p ? bytes(p, p + size) : bytes();
}

void defineTable(dbdef* def, const varTable& t) {
  nubo::tabledef header;
  header.setTableName(t.name);
  header.setFileName((tstring(t.name) + _T(".dat")).c_str());
  header.id = t.id;
  header.m_charsetIndex = t.charsetIndex;
  def->insertTable(&header);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  const qlm::tests::fieldSpec fields[] = {
      {"id", nubo::ft_integer, 4}, {"name", t.type, t.len}, {"groupid", nubo::ft_integer, 4}};
  qlm::tests::insertFields(def, t.id, fields, std::size(fields));
  qlm::tests::insertUniqueKey(def, t.id, 0);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

}  // namespace

BOOST_AUTO_TEST_CASE(bulk_inserted_variable_length_fields_keep_every_byte) {
  const int records = 600;
  // A small buffer: the records go out in many sends, not one.
  const int bulkBufferSize = 1500;

  qlm::tests::serverProcess server;
  const std::string uriText = server.uri("testvar?dbfile=test.bdf");
  databasePtr db = qlm::tests::createOpenDatabase(qlm::tests::toText(uriText));

  for (const varTable& t : tables) {
    BOOST_TEST_CONTEXT("table " << t.id) {
      defineTable(db->dbDef(), t);
      tablePtr tb(db->openTable(t.id, 0, true));
      BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());

      // The bytes each record image holds before it is sent.
      std::vector<bytes> sent;
      tb->beginBulkInsert(bulkBufferSize);
      for (int id = 1; id <= records; ++id) {
        tb->clearBuffer();
        tb->setFV(static_cast<short>(0), id);
        tb->setFVW(static_cast<short>(1), textFor(id).c_str());
        tb->setFV(static_cast<short>(2), id + 10);
        sent.push_back(fieldBytes(tb.get(), 1));
        tb->insert(false);
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      }
      tb->commitBulkInsert(false);
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      BOOST_CHECK_EQUAL(tb->recordCount(false), static_cast<std::uint32_t>(records));

      int id = 0;
      for (tb->seekFirst(); tb->stat() == 0; tb->seekNext()) {
        ++id;
        BOOST_TEST_CONTEXT("id " << id) {
          BOOST_REQUIRE_EQUAL(tb->getFVint(static_cast<short>(0)), id);
          BOOST_CHECK_EQUAL(tb->getFVint(static_cast<short>(2)), id + 10);
          const bytes stored = fieldBytes(tb.get(), 1);
          BOOST_CHECK(stored == sent[id - 1]);
          BOOST_CHECK(stored.size() <= static_cast<std::size_t>(t.len - 1));
          BOOST_CHECK(endsWhole(stored, t.stored));
          // What is kept is the text's beginning, as the wide getter reads it.
          const std::wstring kept = tb->getFVWstr(static_cast<short>(1));
          if (t.stored != encoding::cp932)
            BOOST_CHECK(textFor(id).compare(0, kept.size(), kept) == 0);
        }
      }
      BOOST_CHECK_EQUAL(tb->stat(), 9);
      BOOST_CHECK_EQUAL(id, records);
      tb.reset();
    }
  }
  db->drop();
  BOOST_CHECK_EQUAL(db->stat(), 0);
}
