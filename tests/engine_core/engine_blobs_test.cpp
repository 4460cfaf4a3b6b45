#include <boost/test/unit_test.hpp>

#include <cstring>

#include "blob_file.h"
#include "engine_fixture.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

using namespace enginetest;
namespace nubo = qlm::db::protocol::nubo;

namespace {

// id Integer 4 (key 0), note myText of 10 bytes (2 length bytes and an
// address; key 1 with duplicates on its value).
struct blobTable : engineFixture {
  blobTable() {
    BOOST_REQUIRE(call(opCreate, 1, 0, qlm::tests::blobFileDefinition(true), 0, uri("b")).status == 0);
    c = open("b");
    BOOST_REQUIRE(c != 0);
  }
  static std::string record(std::int32_t id) {
    std::string r(14, '\0');
    std::memcpy(&r[0], &id, 4);
    return r;
  }
  // Sends one row of blob values: field 1 holds `text`.
  void sendRow(const std::string& text) {
    std::string value(6, '\0');
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(&value[0], &size, 4);
    value[4] = 1;
    value += text;
    BOOST_REQUIRE(call(opBlobSend, 0, c, value, 0).status == 0);
    BOOST_REQUIRE(call(opBlobSend, 131 - 256, c).status == 0);
  }
  std::string blobsOfCurrent() {
    const reply r = call(opBlobHeader, 0, c, "", 4);
    if (r.status != 0 || r.data.size() < 4) return "status " + std::to_string(r.status);
    const std::uint16_t count = static_cast<std::uint16_t>(r.data[2] | (r.data[3] << 8));
    if (count == 0) return "";
    const std::uint32_t size = little32(r.data, 4);
    return r.data.substr(10, size);
  }
  static std::string textKey(const std::string& text) {
    std::string key(10, '\0');
    key[0] = static_cast<char>(text.size());
    std::memcpy(&key[2], text.data(), std::min<std::size_t>(text.size(), 8));
    return key;
  }
  std::uint32_t c = 0;
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_blobs, blobTable)

BOOST_AUTO_TEST_CASE(blob_values_travel_with_their_record) {
  sendRow("hello");
  BOOST_REQUIRE(call(opInsert, 0, c, record(1), 14).status == 0);
  BOOST_REQUIRE(call(opBlobSend, 0, c).status == 0);  // end of the list
  BOOST_REQUIRE(call(opInsert, 0, c, record(2), 14).status == 0);  // no values sent
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 14, intKey(1), 4).status == 0);
  BOOST_TEST(blobsOfCurrent() == "hello");
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 14, intKey(2), 4).status == 0);
  BOOST_TEST(blobsOfCurrent() == "");
  // Keyed by the blob value.
  reply r = call(opGetEqual, 1, c, "", 14, textKey("hello"), 10);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userId(r.data) == 1);
  BOOST_TEST(r.key == textKey("hello"));
  // An update replaces the values and the key.
  sendRow("world");
  BOOST_REQUIRE(call(opUpdate, 1, c, record(1), 14).status == 0);
  BOOST_TEST(call(opGetEqual, 1, c, "", 14, textKey("hello"), 10).status == 4);
  BOOST_REQUIRE(call(opGetEqual, 1, c, "", 14, textKey("world"), 10).status == 0);
  BOOST_TEST(blobsOfCurrent() == "world");
  BOOST_REQUIRE(call(opDelete, 0, c).status == 0);
  BOOST_TEST(call(opGetEqual, 1, c, "", 14, textKey("world"), 10).status == 4);
  BOOST_TEST(call(opBlobHeader, 0, c, "", 4).status == 8);
}

BOOST_AUTO_TEST_CASE(bulk_insert_takes_one_row_per_record) {
  sendRow("first");
  sendRow("second value");  // longer than the key holds: the key takes 8 bytes
  const std::string buffer = bulkBuffer({record(10), record(11)});
  BOOST_REQUIRE(call(opBulkInsert, 0, c, buffer, 4096).status == 0);
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 14, intKey(11), 4).status == 0);
  BOOST_TEST(blobsOfCurrent() == "second value");
  reply r = call(opGetEqual, 1, c, "", 14, textKey("second v"), 10);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userId(r.data) == 11);
  BOOST_TEST(call(opGetEqual, 1, c, "", 14, textKey("first"), 10).status == 0);
}

BOOST_AUTO_TEST_CASE(rows_brought_by_a_write_replace_the_list) {
  sendRow("from ninety-two");
  request write;
  write.operation = opInsert;
  write.cursorId = c;
  write.data = record(1);
  write.dataCapacity = 14;
  write.keyCapacity = 255;
  write.blobRowsSent = true;
  write.blobRows = {std::string("\x03\x00\x00\x00\x01\x00" "abc\x00\x00", 11)};
  BOOST_REQUIRE(session->execute(write).status == 0);
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 14, intKey(1), 4).status == 0);
  BOOST_TEST(blobsOfCurrent() == "abc");
  // A row that is no row: nothing is written, and the list is gone.
  write.data = record(2);
  write.blobRows = {std::string("\x09\x00\x00\x00\x01\x00" "abc", 9)};
  BOOST_TEST(session->execute(write).status == 22);
  BOOST_TEST(call(opGetEqual, 0, c, "", 14, intKey(2), 4).status == 4);
  BOOST_REQUIRE(call(opInsert, 0, c, record(2), 14).status == 0);
  BOOST_TEST(blobsOfCurrent() == "");
}

// The library retries a refused write without sending its values again:
// they stay for the write that takes effect, until 92 begins a new list or
// ends it.
BOOST_AUTO_TEST_CASE(a_refused_write_leaves_its_values_for_the_retry) {
  sendRow("first");
  BOOST_REQUIRE(call(opInsert, 0, c, record(1), 14).status == 0);
  sendRow("retried insert");
  BOOST_REQUIRE(call(opInsert, 0, c, record(1), 14).status == 5);
  BOOST_REQUIRE(call(opInsert, 0, c, record(2), 14).status == 0);
  BOOST_TEST(blobsOfCurrent() == "retried insert");
  // Key 0 is not modifiable: the update is refused and retried.
  sendRow("retried update");
  BOOST_REQUIRE(call(opUpdate, 0, c, record(3), 14).status == 10);
  BOOST_REQUIRE(call(opUpdate, 0, c, record(2), 14).status == 0);
  BOOST_TEST(blobsOfCurrent() == "retried update");
  sendRow("refused");
  sendRow("again refused");
  const std::string twice = bulkBuffer({record(1), record(5)});
  BOOST_REQUIRE(call(opBulkInsert, 0, c, twice, 4096).status == 5);
  BOOST_REQUIRE(call(opBulkInsert, 0, c, bulkBuffer({record(4), record(5)}), 4096).status == 0);
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 14, intKey(5), 4).status == 0);
  BOOST_TEST(blobsOfCurrent() == "again refused");
  // The next 92 replaces what a refused write left.
  sendRow("never stored");
  BOOST_REQUIRE(call(opInsert, 0, c, record(1), 14).status == 5);
  sendRow("replaced");
  BOOST_REQUIRE(call(opInsert, 0, c, record(6), 14).status == 0);
  BOOST_TEST(blobsOfCurrent() == "replaced");
  BOOST_TEST(call(opGetEqual, 1, c, "", 14, textKey("never st"), 10).status == 4);
  // The end of the list ends it too.
  sendRow("dropped");
  BOOST_REQUIRE(call(opInsert, 0, c, record(1), 14).status == 5);
  BOOST_REQUIRE(call(opBlobSend, 0, c).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, record(7), 14).status == 0);
  BOOST_TEST(blobsOfCurrent() == "");
}

BOOST_AUTO_TEST_CASE(malformed_values_are_refused) {
  BOOST_TEST(call(opBlobSend, 0, c, std::string("\x09\x00\x00\x00\x01\x00" "abc", 9), 0).status == 22);
  BOOST_TEST(call(opBlobSend, 0, c, "abc", 0).status == 22);
  BOOST_TEST(call(opBlobSend, 0, 999).status == 3);
}

BOOST_AUTO_TEST_SUITE_END()
