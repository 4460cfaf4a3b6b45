// Records of every variable-length type and of both blob types written to a
// real server and read back whole: single inserts, a bulk insert, an update
// that changes the lengths, keyed and stepped reads.

#define BOOST_TEST_MODULE fields_server
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlm/platform/debug_output.h"
#include "schema_helpers.h"

namespace nubo = qlm::db::protocol::nubo;
using namespace qlm::tests;

namespace {

std::string show(const wchar_t* text) { return text ? qlm::platform::utf8FromWide(text) : "(null)"; }


// Field numbers of the table "rec".
enum { fId, fName, fBytes, fWide, fWideBytes, fTail, fMemo, fData };

const fieldSpec fields[] = {
    {"id", nubo::ft_integer, 4},
    {"name", nubo::ft_myvarchar, 31, 22},        // 10 characters of utf8
    {"bytes", nubo::ft_myvarbinary, 300},        // two prefix bytes
    {"wide", nubo::ft_mywvarchar, 41},           // 10 characters of UTF-16
    {"wbytes", nubo::ft_mywvarbinary, 21},
    {"tail", nubo::ft_integer, 4},
    {"memo", nubo::ft_mytext, 10, 22},           // two length bytes
    {"data", nubo::ft_myblob, 12, 37},           // four length bytes
};

// What record i holds, as the program sets it and as it must read back.
struct values {
  std::wstring name, nameStored;
  std::string bytes;
  std::wstring wide, wideStored;
  std::string wideBytes;
  std::wstring memo;
  std::string data;
  int tail;
};

std::string pattern(int seed, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t k = 0; k < size; ++k) s[k] = static_cast<char>((seed * 7 + k * 13) & 0xFF);
  return s;
}

values valuesOf(int i, int variant = 0) {
  values v;
  const int n = i + variant;
  v.name = std::wstring(n % 12, L'\u3042') + std::to_wstring(i);
  v.nameStored = v.name.substr(0, 10);
  v.bytes = pattern(n, static_cast<std::size_t>(n * 29 % 299));
  v.wide = L"\U00029E3D" + std::wstring(n % 9, L'w') + std::to_wstring(i);
  // A surrogate pair counts as one of the 10 characters.
  v.wideStored = v.wide.substr(0, 10);
  v.wideBytes = pattern(n + 1, static_cast<std::size_t>(n % 11 * 2));
  v.memo = n % 5 == 0 ? std::wstring() : std::wstring(n * 37 % 3000, L'\u6f22') + L"end";
  v.data = pattern(n + 2, static_cast<std::size_t>(n * 101 % 5000));
  v.tail = i * 3 + variant;
  return v;
}

bool hasBlobs(table& tb) { return tb.tableDef()->fieldCount > fMemo; }

void setValues(table& tb, const values& v) {
  tb.setFVW(fName, v.name.c_str());
  tb.setFV(fBytes, v.bytes.data(), static_cast<unsigned>(v.bytes.size()));
  tb.setFVW(fWide, v.wide.c_str());
  tb.setFV(fWideBytes, v.wideBytes.data(), static_cast<unsigned>(v.wideBytes.size()));
  tb.setFV(fTail, v.tail);
  if (hasBlobs(tb)) {
    tb.setFVW(fMemo, v.memo.c_str());
    // The blob keeps the address: v must outlive the write.
    tb.setFV(fData, v.data.data(), static_cast<unsigned>(v.data.size()));
  }
}

void setRecord(table& tb, int i, const values& v) {
  tb.clearBuffer();
  tb.setFV(static_cast<short>(fId), i);
  setValues(tb, v);
}

std::string bytesOf(table& tb, short field) {
  unsigned size = 0;
  const void* p = tb.getFVbin(field, size);
  return p ? std::string(static_cast<const char*>(p), size) : std::string();
}

void checkRecord(table& tb, int i, const values& v) {
  BOOST_TEST_CONTEXT("record " << i)
  {
    BOOST_CHECK_EQUAL(tb.getFVint(fId), i);
    BOOST_CHECK_EQUAL(show(tb.getFVWstr(fName)), show(v.nameStored.c_str()));
    BOOST_CHECK(bytesOf(tb, fBytes) == v.bytes);
    BOOST_CHECK_EQUAL(show(tb.getFVWstr(fWide)), show(v.wideStored.c_str()));
    BOOST_CHECK(bytesOf(tb, fWideBytes) == v.wideBytes);
    BOOST_CHECK_EQUAL(tb.getFVint(fTail), v.tail);
    if (hasBlobs(tb)) {
      BOOST_CHECK_EQUAL(show(tb.getFVWstr(fMemo)), show(v.memo.c_str()));
      BOOST_CHECK_EQUAL(bytesOf(tb, fData).size(), v.data.size());
      BOOST_CHECK(bytesOf(tb, fData) == v.data);
    }
  }
}

void seekId(table& tb, int i) {
  tb.clearBuffer();
  tb.setKeyNum(0);
  tb.setFV(static_cast<short>(fId), i);
  tb.seek();
}

tablePtr createTable(database& db, bool withBlobs) {
  dbdef* def = db.dbDef();
  insertTableHeader(def, 1, "rec", "rec.dat", 4096);
  // Without blobs the table ends before its first blob field.
  insertFields(def, 1, fields, withBlobs ? std::size(fields) : std::size_t(fMemo));
  insertUniqueKey(def, 1, fId);
  BOOST_REQUIRE_EQUAL(def->stat(), 0);
  const nubo::tabledef* td = def->tableDefs(1);
  BOOST_REQUIRE(td != nullptr);
  BOOST_REQUIRE(td->optionFlags & nubo::tableOptionVariableFormat);
  BOOST_REQUIRE_EQUAL((td->optionFlags & nubo::tableOptionHasBlob) != 0, withBlobs);
  tablePtr tb(db.openTable(_T("rec"), 0, true));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db.stat());
  return tb;
}

}  // namespace

void writeAndReadBack(const std::string& databaseName, bool withBlobs)
{
  const tstring uri = placeUri(databaseName, "test.bdf");
  databasePtr db = createOpenDatabase(uri);
  tablePtr tb = createTable(*db, withBlobs);

  // Single inserts.
  std::vector<values> written;
  for (int i = 1; i <= 5; ++i) written.push_back(valuesOf(i));
  for (int i = 1; i <= 5; ++i) {
    setRecord(*tb, i, written[i - 1]);
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    // The record buffer is unpacked again after the write.
    checkRecord(*tb, i, written[i - 1]);
  }

  // A bulk insert: every row's blob values stay alive until the commit.
  const int bulkFirst = 6, bulkLast = 125;
  for (int i = bulkFirst; i <= bulkLast; ++i) written.push_back(valuesOf(i));
  tb->beginBulkInsert(65000);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  for (int i = bulkFirst; i <= bulkLast; ++i) {
    setRecord(*tb, i, written[i - 1]);
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  tb->commitBulkInsert();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_CHECK_EQUAL(tb->recordCount(false), static_cast<unsigned>(bulkLast));

  // Every record by key, and all of them stepped through in key order.
  for (int i = 1; i <= bulkLast; ++i) {
    seekId(*tb, i);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    checkRecord(*tb, i, written[i - 1]);
  }
  tb->setKeyNum(0);
  tb->seekFirst();
  for (int i = 1; i <= bulkLast; ++i) {
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    checkRecord(*tb, i, written[i - 1]);
    tb->seekNext();
  }
  BOOST_CHECK_EQUAL(tb->stat(), 9);

  // Updates that make every value longer or shorter.
  for (int i : {3, 40}) {
    seekId(*tb, i);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    written[i - 1] = valuesOf(i, 5);
    setValues(*tb, written[i - 1]);
    tb->update();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  tb.reset();

  // Read again through a new table handle and database object.
  databasePtr again = newDatabase();
  BOOST_REQUIRE(again->open(uri.c_str(), 0, 0));
  tablePtr reread(again->openTable(_T("rec"), 0, false));
  BOOST_REQUIRE(reread);
  for (int i : {1, 3, 5, 40, bulkLast}) {
    seekId(*reread, i);
    BOOST_REQUIRE_EQUAL(reread->stat(), 0);
    checkRecord(*reread, i, written[i - 1]);
  }
}

BOOST_AUTO_TEST_CASE(variable_length_fields_travel_whole)
{
  writeAndReadBack("varfields", false);
}

BOOST_AUTO_TEST_CASE(variable_length_and_blob_fields_travel_whole)
{
  writeAndReadBack("blobfields", true);
}
