// Filters and filtered reads against a real server: the request bytes the
// filter writes, compile failures, walks forward and backward across many
// replies, reads by lists of key values, selected fields, counts, and
// writes through the row a filtered read shows.

#define BOOST_TEST_MODULE filter_server
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/query_base.h"
#include "schema_helpers.h"
#include "server_process.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::filter;
using nubo::client::queryBase;
using namespace qlm::tests;

namespace {

// Texts of these tests are ASCII: compared and printed narrow.
std::string narrow(const tstring& t) { return std::string(t.begin(), t.end()); }
std::string text(const _TCHAR* p) { return p != nullptr ? narrow(p) : std::string("(null)"); }

// The table "user": id Integer 4 @0 (unique key 0), qty Integer 4 @4,
// name ZString 33 @8, code String 10 @41 (padded with blanks).
enum { fId, fQty, fName, fCode };
const int recordLength = 51;
const int rows = 3000;

tstring codeOf(int id) { return toText("ab" + std::to_string(id)); }

qlm::tests::serverProcess& server() {
  static qlm::tests::serverProcess process;
  return process;
}

// One database object for the whole program, holding "user" with the ids
// 1 to 3000 (qty twice the id, name "n<id>", code "ab<id>").
database& testDatabase() {
  static databasePtr db;
  if (db) return *db;
  db = createOpenDatabase(toText(server().uri("filters?dbfile=test.bdf")));
  nubo::client::dbdef* def = db->dbDef();
  insertTableHeader(def, 1, "user", "user.dat", 4096);
  const fieldSpec fields[] = {{"id", nubo::ft_integer, 4},
                              {"qty", nubo::ft_integer, 4},
                              {"name", nubo::ft_zstring, 33},
                              {"code", nubo::ft_string, 10}};
  insertFields(def, 1, fields, std::size(fields));
  insertUniqueKey(def, 1, fId);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  tablePtr tb(db->openTable(_T("user"), 0, true));
  BOOST_REQUIRE(tb);
  tb->beginBulkInsert(65000);
  for (int id = 1; id <= rows; ++id) {
    tb->clearBuffer();
    tb->setFV(static_cast<short>(fId), id);
    tb->setFV(static_cast<short>(fQty), id * 2);
    tb->setFV(static_cast<short>(fName), toText("n" + std::to_string(id)).c_str());
    tb->setFV(static_cast<short>(fCode), codeOf(id).c_str());
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  tb->commitBulkInsert();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  return *db;
}

tablePtr openUser() {
  tablePtr tb(testDatabase().openTable(_T("user"), 0, false));
  BOOST_REQUIRE(tb);
  BOOST_REQUIRE_EQUAL(int(tb->tableDef()->maxRecordLen), recordLength);
  tb->setKeyNum(0);
  tb->clearBuffer();
  return tb;
}

int id(table& tb) { return tb.getFVint(static_cast<short>(fId)); }

// The ids a read gives from its first row on, until a status other than 0.
std::vector<int> readAll(table& tb, bool forward = true) {
  std::vector<int> ids;
  while (tb.stat() == 0 && ids.size() <= static_cast<std::size_t>(rows) * 2) {
    ids.push_back(id(tb));
    if (forward)
      tb.findNext(true);
    else
      tb.findPrev(true);
  }
  return ids;
}

std::vector<int> range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}

std::string bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }
std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The request a filter writes for its first read on the engine library.
std::string requestOf(filter& f) {
  f.m_header.setType('E', 'G');
  BOOST_REQUIRE(f.prepareRequest());
  const int n = f.serializeRequest(false);
  return bytes(f.requestBuffer(), static_cast<std::size_t>(n));
}

}  // namespace

BOOST_AUTO_TEST_SUITE(filters)

BOOST_AUTO_TEST_CASE(request_bytes) {
  tablePtr tb = openUser();
  tb->setFV(static_cast<short>(fId), 7);
  tb->setFV(static_cast<short>(fName), _T("kept"));
  const std::string before = bytes(tb->dataBak(), recordLength);
  {
    filter f(tb.get());
    queryBase q;
    q.queryString(_T("id >= 10 and id < 20000")).reject(1).limit(0);
    BOOST_REQUIRE(f.applyQuery(&q));
    BOOST_TEST(bytes(tb->dataBak(), recordLength) == before);
    const std::string expected =
        std::string("\x26\x00" "EG" "\x01\x00\x02\x00", 8) +
        std::string("\x01\x04\x00\x00\x00\x05\x01\x0A\x00\x00\x00", 11) +
        std::string("\x01\x04\x00\x00\x00\x03\x00\x20\x4E\x00\x00", 11) +
        le16(57000 / (6 + recordLength)) + le16(1) + le16(recordLength) + le16(0);
    BOOST_TEST(requestOf(f) == expected);
  }
  {
    filter f(tb.get());
    queryBase q;
    q.queryString(_T("*")).reject(1).limit(20);
    BOOST_REQUIRE(f.applyQuery(&q));
    const std::string expected = std::string("\x10\x00" "EG" "\x01\x00\x00\x00\x14\x00\x01\x00", 12) +
                                 le16(recordLength) + std::string(2, '\0');
    BOOST_TEST(requestOf(f) == expected);
  }
  {
    filter f(tb.get());
    queryBase q;
    q.addSeekKeyValue(_T("10"), true);
    q.addSeekKeyValue(_T("300000"));
    BOOST_REQUIRE(f.applyQuery(&q));
    // The key fields keep the last group's values.
    BOOST_TEST(id(*tb) == 300000);
    const std::string request = requestOf(f);
    const std::string expected = std::string("\x00\x00" "EG" "\x00\x00\x02\x00", 8) +
                                 std::string("\x00\x04\x00\x00\x00\x01\x02\x0A\x00\x00\x00", 11) +
                                 std::string("\x00\x04\x00\x00\x00\x01\x00\xE0\x93\x04\x00", 11) +
                                 le16(2) + le16(1) + le16(recordLength) + le16(0);
    BOOST_TEST(request.substr(2) == expected.substr(2));
  }
}

BOOST_AUTO_TEST_CASE(logic_entries) {
  tablePtr tb = openUser();
  struct {
    const _TCHAR* query;
    bool optimize;
    std::size_t entries;
    std::uint8_t type, logType;
    std::uint16_t len;
    std::string data;
  } cases[] = {
      // Touching equalities joined by "and" become one byte compare.
      {_T("id = 5 and qty = 10"), true, 1, 0, 1, 8, std::string("\x05\0\0\0\x0A\0\0\0", 8)},
      {_T("id = 5 or qty = 10"), true, 2, 1, 1, 4, std::string("\x05\0\0\0", 4)},
      {_T("id = 5 and qty = 10"), false, 2, 1, 1, 4, std::string("\x05\0\0\0", 4)},
      // A prefix of a padded String compares the typed bytes only.
      {_T("code = 'ab1*'"), true, 1, nubo::ft_string, 1, 3, "ab1"},
      {_T("code = 'ab1'"), true, 1, nubo::ft_string, 1, 10, "ab1       "},
      {_T("name = 'ab*'"), true, 1, nubo::ft_zstring, 1, 2, "ab"},
      {_T("name <> 'ab'"), true, 1, nubo::ft_zstring, 4, 33, std::string("ab") + std::string(31, '\0')},
      // Field against field: the other field's number.
      {_T("qty > [id]"), true, 1, nubo::ft_integer, 0x42, 4, std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(narrow(c.query)) {
      filter f(tb.get());
      queryBase q;
      q.queryString(c.query).optimize(c.optimize);
      BOOST_REQUIRE(f.applyQuery(&q));
      requestOf(f);
      BOOST_REQUIRE_EQUAL(f.m_logics.size(), c.entries);
      const nubo::client::logic& l = *f.m_logics[0];
      // logic is packed: its members are compared as values (the test
      // macros would bind references to them).
      BOOST_TEST(int(l.type) == int(c.type));
      BOOST_TEST(int(l.logType) == int(c.logType));
      BOOST_TEST(int(l.len) == int(c.len));
      BOOST_TEST(bytes(l.data, l.dataSize()) == c.data);
    }
  }
}

BOOST_AUTO_TEST_CASE(queries_that_do_not_compile) {
  tablePtr tb = openUser();
  const _TCHAR* bad[] = {_T("nosuch = 1"), _T("id !! 1"), _T("id = 1 xor id = 2"), _T("id ="),
                         _T("select nosuch id = 1"), _T("id = 1 and id")};
  for (const _TCHAR* query : bad) {
    BOOST_TEST_CONTEXT(narrow(query)) {
      tb->setFilter(_T("*"), 1, 0);
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      tb->setFilter(query, 1, 0);
      BOOST_TEST(tb->stat() == -24);
      BOOST_TEST(tb->filterStr() == nullptr);
    }
  }
  // Seek values together with conditions, or on a key that does not exist.
  queryBase q;
  q.addLogic(_T("id"), _T("="), _T("1"));
  q.addSeekKeyValue(_T("2"));
  tb->setQuery(&q);
  BOOST_TEST(tb->stat() == -24);
  q.addSeekKeyValue(_T("2"), true);
  tb->setKeyNum(5);
  tb->setQuery(&q);
  BOOST_TEST(tb->stat() == -24);
  tb->setKeyNum(0);
  // A selection whose rows would pass 65535 bytes: no request, a status.
  queryBase wide;
  for (int i = 0; i < 2000; ++i) wide.addField(_T("name"));
  tb->setQuery(&wide);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->setFV(static_cast<short>(fId), 1);
  tb->find();
  BOOST_TEST(tb->stat() == 61);

  tb->setFilter(_T("*"), 1, 0);
  BOOST_TEST(text(tb->filterStr()) == "*");
  tb->setFilter(_T("id = 1 AND qty >= 2"), 1, 0);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(text(tb->filterStr()) == "id = '1' AND qty >= '2'");
  // A failed compile drops the filter that worked before.
  tb->setFilter(_T("ID = 1"), 1, 0);
  BOOST_TEST(tb->stat() == -24);
  BOOST_TEST(tb->filterStr() == nullptr);
  tb->setFilter(_T(""), 1, 0);
  BOOST_TEST(tb->filterStr() == nullptr);
}

BOOST_AUTO_TEST_CASE(walks_forward_and_backward) {
  tablePtr tb = openUser();
  // Seven rows a reply: the walks cross many replies.
  tb->setFilter(_T("id >= 10 and id < 2000"), 1, 7);
  tb->setFV(static_cast<short>(fId), 10);
  tb->find(table::findForward);
  BOOST_TEST(readAll(*tb) == range(10, 1999));
  BOOST_TEST(tb->stat() == 9);

  tb->clearBuffer();
  tb->setFV(static_cast<short>(fId), 1999);
  tb->find(table::findBackward);
  BOOST_TEST(readAll(*tb, false) == range(1999, 10, -1));
  BOOST_TEST(tb->stat() == 9);

  tb->clearBuffer();
  tb->setFV(static_cast<short>(fId), 2000);
  tb->find(table::findForward);
  BOOST_TEST(tb->stat() == 9);

  // Against the direction of the read in progress.
  tb->setFV(static_cast<short>(fId), 10);
  tb->find(table::findForward);
  tb->findPrev(true);
  BOOST_TEST(tb->stat() == 1);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 11);

  // After a keyed read the filtered reads go on behind that record.
  tb->setFilter(_T("id >= 10 and id < 2000"), 1, 0);
  tb->setFV(static_cast<short>(fId), 10);
  tb->seekGreater(true, 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 10);
  tb->findNext(true);
  BOOST_TEST(readAll(*tb) == range(11, 1999));

  // "and" binds tighter than "or".
  tb->setFilter(_T("id = 3 or id = 4 and id = 5"), 0, 0);
  tb->setFV(static_cast<short>(fId), 1);
  tb->find();
  BOOST_TEST(readAll(*tb) == std::vector<int>{3});
  BOOST_TEST(tb->stat() == 9);
}

BOOST_AUTO_TEST_CASE(prefixes_and_selected_fields) {
  tablePtr tb = openUser();
  // ab1, ab10 to ab19, ab100 to ab199, ab1000 to ab1999.
  tb->setFilter(_T("code = 'ab1*'"), 0, 0);
  tb->setFV(static_cast<short>(fId), 1);
  tb->find();
  BOOST_TEST(readAll(*tb).size() == 1111u);
  tb->setFilter(_T("code = 'ab1'"), 0, 0);
  tb->setFV(static_cast<short>(fId), 1);
  tb->find();
  BOOST_TEST(readAll(*tb) == std::vector<int>{1});

  // One field at position 0 selected: the other fields read as zeros.
  tb->setFilter(_T("select id id >= 10 and id < 15"), 1, 0);
  tb->setFV(static_cast<short>(fId), 10);
  tb->find();
  for (int i = 10; i < 15; ++i) {
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(id(*tb) == i);
    BOOST_TEST(tb->getFVint(static_cast<short>(fQty)) == 0);
    BOOST_TEST(text(tb->getFVstr(static_cast<short>(fName))) == "");
    tb->findNext(true);
  }
  tb->setFilter(_T("select name,qty id >= 10 and id < 12"), 1, 0);
  tb->setFV(static_cast<short>(fId), 10);
  tb->find();
  BOOST_TEST(id(*tb) == 0);
  BOOST_TEST(tb->getFVint(static_cast<short>(fQty)) == 20);
  BOOST_TEST(text(tb->getFVstr(static_cast<short>(fName))) == "n10");
}

BOOST_AUTO_TEST_CASE(reads_by_lists_of_key_values) {
  tablePtr tb = openUser();
  queryBase q;
  q.addSeekKeyValue(_T("10"), true);
  for (const _TCHAR* v : {_T("300000"), _T("50"), _T("-1"), _T("80"), _T("2999")}) q.addSeekKeyValue(v);
  tb->setQuery(&q);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->find();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 10);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 4);
  BOOST_TEST(tb->bookmarkFindCurrent() == 0u);
  _TCHAR description[1024];
  tb->keyValueDescription(description, 1024);
  BOOST_TEST(text(description) == "table:user\nstat:4\nid = 300000\n");
  // A key nobody has shows zeros in every other field.
  BOOST_TEST(tb->getFVint(static_cast<short>(fQty)) == 0);
  BOOST_TEST(text(tb->getFVstr(static_cast<short>(fName))) == "");
  const int expected[] = {50, -1, 80, 2999};
  const short statuses[] = {0, 4, 0, 0};
  for (int k = 0; k < 4; ++k) {
    tb->findNext(true);
    BOOST_TEST(tb->stat() == statuses[k]);
    BOOST_TEST(id(*tb) == expected[k]);
  }
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);

  // More keys than one request carries, whole records and one field alike.
  q.addSeekKeyValue(_T("2400"), true);
  for (int i = 2399; i >= 1; --i) q.addSeekKeyValue(toText(std::to_string(i)).c_str());
  for (bool oneField : {false, true}) {
    BOOST_TEST_CONTEXT("one field " << oneField) {
      if (oneField) q.addField(_T("id"));
      tb->setQuery(&q);
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      tb->find();
      BOOST_TEST(readAll(*tb) == range(2400, 1, -1));
      BOOST_TEST(tb->stat() == 9);
    }
  }
}

BOOST_AUTO_TEST_CASE(counts) {
  tablePtr tb = openUser();
  BOOST_TEST(tb->recordCount(false) == static_cast<unsigned>(rows));
  tb->setFilter(_T("id >= 10 and id < 2000"), 1, 0);
  tb->setFV(static_cast<short>(fId), 500);
  tb->find();
  BOOST_REQUIRE_EQUAL(id(*tb), 500);
  BOOST_TEST(tb->recordCount(false) == 1990u);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(tb->bookMarksCount() == 1990);
  // Back on the row shown, and the count's rows are not served as rows.
  BOOST_TEST(id(*tb) == 500);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 501);
  // Records before the first match do not end the count.
  tb->setFilter(_T("id >= 2990"), 1, 0);
  BOOST_TEST(tb->recordCount(false) == 11u);
  BOOST_TEST(tb->recordCount(false, false, table::findBackward) == 11u);
  tb->setFilter(_T("id > 300000"), 1, 0);
  BOOST_TEST(tb->recordCount(false) == 0u);
  BOOST_TEST(tb->stat() == 0);
}

BOOST_AUTO_TEST_CASE(writes_act_on_the_row_shown) {
  tablePtr tb = openUser();
  tb->setFilter(_T("id >= 100 and id < 200"), 1, 20);
  tb->setFV(static_cast<short>(fId), 100);
  tb->find();
  tb->findNext(true);
  BOOST_REQUIRE_EQUAL(id(*tb), 101);
  const std::uint32_t shown = tb->bookmarkFindCurrent();
  BOOST_TEST(tb->bookmark() == shown);
  tb->setFV(static_cast<short>(fName), _T("changed"));
  tb->update();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  // The read goes on where the reply ended, across the next replies.
  tb->findNext(true);
  BOOST_TEST(readAll(*tb) == range(102, 199));

  tablePtr check = openUser();
  for (int i : {101, 119, 120}) {
    check->clearBuffer();
    check->setFV(static_cast<short>(fId), i);
    check->seek();
    BOOST_REQUIRE_EQUAL(check->stat(), 0);
    const tstring expected = i == 101 ? tstring(_T("changed")) : toText("n" + std::to_string(i));
    BOOST_TEST(text(check->getFVstr(static_cast<short>(fName))) == narrow(expected));
  }

  tb->setFilter(_T("id >= 2500 and id < 2510"), 1, 0);
  tb->setFV(static_cast<short>(fId), 2500);
  tb->find();
  tb->findNext(true);
  BOOST_REQUIRE_EQUAL(id(*tb), 2501);
  tb->del();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  for (int i : {2500, 2501, 2502}) {
    check->clearBuffer();
    check->setFV(static_cast<short>(fId), i);
    check->seek();
    BOOST_TEST(check->stat() == (i == 2501 ? 4 : 0));
  }
}

BOOST_AUTO_TEST_CASE(failed_reads_serve_no_rows) {
  tablePtr tb = openUser();
  tb->setFilter(_T("id >= 10"), 1, 0);
  tb->setKeyNum(5);
  tb->setFV(static_cast<short>(fId), 10);
  tb->find();
  BOOST_TEST(tb->stat() == 6);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 6);
  // The request went over the record: the key value is set again.
  tb->setKeyNum(0);
  tb->setFV(static_cast<short>(fId), 10);
  tb->find();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 10);
}

BOOST_AUTO_TEST_CASE(count_batches) {
  BOOST_TEST(nubo::client::nextCountBatch(100, 0) == 200u);
  BOOST_TEST(nubo::client::nextCountBatch(100, 1) == 9500u);
  BOOST_TEST(nubo::client::nextCountBatch(100, 3) == 3333u);
  BOOST_TEST(nubo::client::nextCountBatch(100, 25) == 400u);
  BOOST_TEST(nubo::client::nextCountBatch(100, 400) == 25u);
  BOOST_TEST(nubo::client::nextCountBatch(1, 100000) == 1u);
  BOOST_TEST(nubo::client::nextCountBatch(9500, 0) == 9500u);
}

BOOST_AUTO_TEST_SUITE_END()
