// The engine end to end: BTRCALLID in this process, osclsrv in another,
// RocksDB below it. Record operations, statuses, and input that tries to
// break the server.

#define BOOST_TEST_MODULE engine_server
#include <boost/test/unit_test.hpp>

#include "blob_file.h"
#include "engine_calls.h"
#include "server_process.h"

#include "qlm/db/engine/protocol/socket.h"
#include "qlm/db/engine/protocol/wire.h"
#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <memory>
#include <string>
#include <vector>

using namespace qlm::tests;
namespace wire = qlm::db::engine::protocol;

namespace {

serverProcess* theServer = nullptr;

struct serverFixture {
  serverFixture() { theServer = new serverProcess(); }
  ~serverFixture() {
    delete theServer;
    theServer = nullptr;
  }
};

std::string fileUri(const std::string& database, const std::string& file) {
  return theServer->uri(database + "?dbfile=" + file);
}

// A database with the test file in it, opened on `t`, holding records
// 1..count named "name<id % 10>" (so key 1 has duplicates).
void fillTable(table& t, const std::string& database, int count) {
  BOOST_REQUIRE_EQUAL(t.createAndOpen(fileUri(database, "t.dat")), 0);
  for (int id = 1; id <= count; ++id)
    BOOST_REQUIRE_EQUAL(t.insert(makeRecord(id, "name" + std::to_string(id % 10))), 0);
}

// A client of its own (each case's has another id) and a table on it.
struct clientAndTable {
  static std::uint16_t nextSlot() {
    static std::uint16_t next = 100;
    return next++;
  }
  client c{nextSlot()};
  table t{c};
};

}  // namespace

BOOST_TEST_GLOBAL_FIXTURE(serverFixture);

BOOST_FIXTURE_TEST_CASE(create_open_and_missing_files, clientAndTable) {
  BOOST_TEST(t.open(fileUri("files", "t.dat")) == 12);
  BOOST_TEST(c.create(fileUri("files", "t.dat")) == 0);
  BOOST_TEST(c.create(fileUri("files", "t.dat")) == 59);
  BOOST_TEST(t.open(fileUri("files", "t.dat")) == 0);
  std::uint32_t count = 1;
  std::uint16_t length = 0;
  BOOST_TEST(t.stat(count, length, true) == 0);
  BOOST_TEST(count == 0u);  // an empty file's estimate is exactly 0
  BOOST_TEST(length == recordLength);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.drop(fileUri("files", "t.dat")) == 0);
  BOOST_TEST(c.drop(fileUri("files", "t.dat")) == 12);
}

BOOST_FIXTURE_TEST_CASE(insert_read_and_navigate, clientAndTable) {
  fillTable(t, "navigate", 100);
  BOOST_TEST(t.count() == 100u);

  BOOST_TEST(t.read(5, 50) == 0);
  BOOST_TEST(t.record().id == 50);
  BOOST_TEST(t.dataLength == recordLength);
  BOOST_TEST(t.move(6) == 0);
  BOOST_TEST(t.record().id == 51);
  BOOST_TEST(t.move(7) == 0);
  BOOST_TEST(t.move(7) == 0);
  BOOST_TEST(t.record().id == 49);

  struct keyedCase {
    std::uint16_t op;
    std::int32_t key;
    std::int16_t status;
    std::int32_t found;
  };
  for (const keyedCase& k : std::vector<keyedCase>{{5, 101, 4, 0},
                                                   {8, 50, 0, 51},
                                                   {9, 50, 0, 50},
                                                   {10, 50, 0, 49},
                                                   {11, 50, 0, 50},
                                                   {8, 100, 9, 0},
                                                   {10, 1, 9, 0}}) {
    BOOST_TEST_CONTEXT("operation " << k.op << " key " << k.key) {
      BOOST_TEST(t.read(k.op, k.key) == k.status);
      if (k.status == 0) BOOST_TEST(t.record().id == k.found);
    }
  }

  BOOST_TEST(t.move(12) == 0);
  BOOST_TEST(t.record().id == 1);
  BOOST_TEST(t.move(7) == 9);
  BOOST_TEST(t.move(13) == 0);
  BOOST_TEST(t.record().id == 100);
  BOOST_TEST(t.move(6) == 9);

  // Steps go in physical (insertion) order.
  BOOST_TEST(t.move(33) == 0);
  BOOST_TEST(t.record().id == 1);
  BOOST_TEST(t.move(24) == 0);
  BOOST_TEST(t.record().id == 2);
  BOOST_TEST(t.move(34) == 0);
  BOOST_TEST(t.record().id == 100);
  BOOST_TEST(t.move(35) == 0);
  BOOST_TEST(t.record().id == 99);
}

BOOST_FIXTURE_TEST_CASE(duplicates_unique_keys_update_and_delete, clientAndTable) {
  fillTable(t, "changes", 30);

  // Duplicates of key 1 come back in insertion order.
  BOOST_TEST(t.readName(5, "name3") == 0);
  BOOST_TEST(t.record().id == 3);
  BOOST_TEST(t.move(6) == 0);
  BOOST_TEST(t.record().id == 13);
  BOOST_TEST(t.move(6) == 0);
  BOOST_TEST(t.record().id == 23);

  BOOST_TEST(t.insert(makeRecord(7, "again")) == 5);
  BOOST_TEST(t.count() == 30u);

  BOOST_TEST(t.read(5, 7) == 0);
  BOOST_TEST(t.update(makeRecord(7, "renamed")) == 0);
  BOOST_TEST(t.readName(5, "renamed") == 0);
  BOOST_TEST(t.record().id == 7);

  BOOST_TEST(t.read(5, 8) == 0);
  BOOST_TEST(t.erase() == 0);
  BOOST_TEST(t.read(5, 8) == 4);
  BOOST_TEST(t.count() == 29u);
}

BOOST_FIXTURE_TEST_CASE(bookmarks, clientAndTable) {
  fillTable(t, "bookmarks", 20);
  BOOST_TEST(t.read(5, 12) == 0);
  std::uint32_t mark = 0;
  BOOST_TEST(t.bookmark(mark) == 0);
  BOOST_TEST(mark != 0u);
  BOOST_TEST(t.move(12) == 0);
  BOOST_TEST(t.readByBookmark(mark) == 0);
  BOOST_TEST(t.record().id == 12);
  BOOST_TEST(t.move(6) == 0);  // the bookmark read set the position
  BOOST_TEST(t.record().id == 13);
}

BOOST_FIXTURE_TEST_CASE(bulk_insert_is_all_or_nothing, clientAndTable) {
  fillTable(t, "bulk", 0);
  std::vector<testRecord> batch;
  for (int id = 1; id <= 1000; ++id) batch.push_back(makeRecord(id, "bulk"));
  std::uint16_t inserted = 0;
  BOOST_TEST(t.bulkInsert(batch, inserted) == 0);
  BOOST_TEST(inserted == 1000);
  BOOST_TEST(t.count() == 1000u);

  // A batch that repeats a unique key inserts nothing of itself.
  std::vector<testRecord> clash{makeRecord(2000, "x"), makeRecord(500, "x")};
  BOOST_TEST(t.bulkInsert(clash, inserted) != 0);
  BOOST_TEST(t.count() == 1000u);
  BOOST_TEST(t.read(5, 2000) == 4);

  // A batch whose count claims more records than it carries.
  const testRecord lonely = makeRecord(3001, "y");
  const std::uint16_t claimed = 5;
  const std::uint16_t length = recordLength;
  std::memcpy(t.data.data(), &claimed, 2);
  std::memcpy(t.data.data() + 2, &length, 2);
  std::memcpy(t.data.data() + 4, &lonely, recordLength);
  BOOST_TEST(t.call(40, 2 + 2 + recordLength, sizeof t.key) != 0);
  BOOST_TEST(t.read(5, 3001) == 4);
  BOOST_TEST(t.count() == 1000u);
}

BOOST_FIXTURE_TEST_CASE(owner_names, clientAndTable) {
  fillTable(t, "owner", 3);
  std::string name = "QMZWRTK";
  std::memcpy(t.data.data(), name.c_str(), name.size() + 1);
  std::memcpy(t.key, name.c_str(), name.size() + 1);
  BOOST_TEST(t.call(29, static_cast<std::uint32_t>(name.size() + 1),
                    static_cast<std::uint16_t>(name.size() + 1)) == 0);
  BOOST_TEST(t.close() == 0);

  table other(c);
  BOOST_TEST(other.open(fileUri("owner", "t.dat"), 0, "WRONG") == 51);
  BOOST_TEST(other.open(fileUri("owner", "t.dat")) == 51);
  BOOST_TEST(other.open(fileUri("owner", "t.dat"), 0, name) == 0);
  BOOST_TEST(other.call(30, 0, 0) == 0);
  BOOST_TEST(other.close() == 0);
  BOOST_TEST(t.open(fileUri("owner", "t.dat")) == 0);
}

BOOST_AUTO_TEST_CASE(connect_version_and_unreachable_hosts) {
  client c(7);
  BOOST_TEST(c.connect(theServer->uri("")) == 0);
  BOOST_TEST(c.connect(theServer->uri("nosuchdb")) == 26049);
  BOOST_TEST(c.connect(theServer->uri("nosuchdb"), 1) == 0);
  BOOST_TEST(c.connect("nubo://127.0.0.1:1/") == wire::statusHostNotAnswering);

  table t(c);
  fillTable(t, "connected", 1);
  BOOST_TEST(c.connect(theServer->uri("connected")) == 0);
  BOOST_TEST(c.connect(theServer->uri("connected"), 1) == 0);
  BOOST_TEST(t.read(5, 1) == 0);  // a disconnect leaves open files usable

  char versions[20] = {};
  std::uint32_t length = sizeof versions;
  BOOST_TEST(BTRCALLID(26, nullptr, versions, &length, nullptr, 0, 0, c.id.data()) == 0);
  BOOST_TEST(length == 15u);
  const auto* v = reinterpret_cast<const nubo::btrVersion*>(versions);
  BOOST_TEST(int(v[0].majorVersion) == 1);
  BOOST_TEST(int(v[0].minorVersion) == 2);
  BOOST_TEST(v[0].moduleType == 'N');
  BOOST_TEST(int(v[1].majorVersion) == 10);
  BOOST_TEST(int(v[1].minorVersion) == 0);
  BOOST_TEST(v[1].moduleType == 'M');
  BOOST_TEST(int(v[2].majorVersion) == 1);
  BOOST_TEST(int(v[2].minorVersion) == 2);
  BOOST_TEST(v[2].moduleType == 'T');
}

BOOST_AUTO_TEST_CASE(names_stay_inside_their_database) {
  client c(8);
  BOOST_REQUIRE(c.create(fileUri("inside", "t.dat")) == 0);
  const std::vector<std::string> escapes = {
      fileUri("inside", "../t.dat"),
      fileUri("inside", "..\\t.dat"),
      fileUri("inside", "sub/t.dat"),
      fileUri("..", "t.dat"),
      fileUri("in/side", "t.dat"),
      fileUri("inside", ""),
  };
  for (const std::string& uri : escapes) {
    BOOST_TEST_CONTEXT(uri) {
      table t(c);
      BOOST_TEST(c.create(uri) == 11);
      BOOST_TEST(t.open(uri) == 11);
    }
  }
}

BOOST_FIXTURE_TEST_CASE(position_blocks_and_unknown_operations, clientAndTable) {
  fillTable(t, "blocks", 2);
  table stranger(c);  // zeroed block
  BOOST_TEST(stranger.move(12) == wire::statusFileNotOpen);
  client other(10);
  table borrowed(other);
  std::memcpy(borrowed.block, t.block, sizeof t.block);
  BOOST_TEST(borrowed.move(12) == wire::statusFileNotOpen);
  BOOST_TEST(t.move(16) == wire::statusInvalidOperation);
  BOOST_TEST(t.move(12) == 0);
}

namespace {

// A raw connection to the server, greeted, for frames no client would send.
std::unique_ptr<wire::stream> rawConnection() {
  std::string error;
  std::unique_ptr<wire::stream> link = wire::connectTo("127.0.0.1", theServer->port(), 3000, error);
  BOOST_REQUIRE_MESSAGE(link, error);
  char greeting[wire::serverGreetingSize];
  BOOST_REQUIRE(link->writeAll(wire::clientGreeting()));
  BOOST_REQUIRE(link->readExact(greeting, sizeof greeting));
  return link;
}

// The frame of an insert (2) of this record, on no cursor.
std::string insertFrame(const testRecord& r) {
  std::string frame;
  wire::requestHeader h;
  h.operation = 2;
  h.dataCapacity = recordLength;
  h.dataSize = recordLength;
  wire::appendRequest(frame, h, &r, nullptr);
  return frame;
}

std::int16_t statusOfReply(wire::stream& link) {
  const char* body = nullptr;
  std::size_t size = 0;
  if (link.readFrame(body, size) != wire::stream::readResult::ok || size < 2) return -1;
  return static_cast<std::int16_t>(wire::getU16(body));
}

}  // namespace

BOOST_FIXTURE_TEST_CASE(frames_that_lie_get_a_status_and_the_server_lives_on, clientAndTable) {
  fillTable(t, "wire", 5);

  // Sizes that disagree with the frame length: a status, the connection
  // stays usable.
  {
    auto link = rawConnection();
    std::string frame = insertFrame(makeRecord(99, "lie"));
    wire::putU32(&frame[4 + 14], 30);  // claims 30 data bytes of the 45 sent
    BOOST_REQUIRE(link->writeAll(frame));
    BOOST_TEST(statusOfReply(*link) == wire::statusInvalidOperation);

    frame.clear();
    wire::requestHeader unknown;
    unknown.operation = 16;
    wire::appendRequest(frame, unknown, nullptr, nullptr);
    BOOST_REQUIRE(link->writeAll(frame));
    BOOST_TEST(statusOfReply(*link) == wire::statusInvalidOperation);

    frame.clear();
    wire::requestHeader noCursor;
    noCursor.operation = 12;
    noCursor.cursorId = 12345;
    noCursor.dataCapacity = 100;
    wire::appendRequest(frame, noCursor, nullptr, nullptr);
    BOOST_REQUIRE(link->writeAll(frame));
    BOOST_TEST(statusOfReply(*link) != 0);
  }
  // A length beyond any frame: a status, then the connection ends.
  {
    auto link = rawConnection();
    char huge[4];
    wire::putU32(huge, 0xFFFFFFF0u);
    BOOST_REQUIRE(link->writeAll(huge, 4));
    BOOST_TEST(statusOfReply(*link) == wire::statusInvalidOperation);
    const char* body;
    std::size_t size;
    BOOST_TEST((link->readFrame(body, size) != wire::stream::readResult::ok));
  }
  // Truncated frames: the client goes away in the middle of one.
  for (std::size_t cut : {std::size_t(2), std::size_t(10), std::size_t(40)}) {
    auto link = rawConnection();
    const std::string frame = insertFrame(makeRecord(100 + static_cast<int>(cut), "cut"));
    BOOST_REQUIRE(link->writeAll(frame.data(), cut));
  }
  // Nothing of those reached the file, and the server still serves.
  BOOST_TEST(t.count() == 5u);
  BOOST_TEST(t.read(5, 99) == 4);
  BOOST_TEST(t.read(5, 3) == 0);
}

BOOST_FIXTURE_TEST_CASE(sessions_end_with_their_connection, clientAndTable) {
  // Stop (25) ends the client's sessions; its blocks are dead afterwards,
  // and the next open makes a new session.
  fillTable(t, "stop", 1);
  BOOST_TEST(c.call(28) == 0);
  BOOST_TEST(c.call(25) == 0);
  BOOST_TEST(t.read(5, 1) == wire::statusFileNotOpen);
  BOOST_TEST(t.open(fileUri("stop", "t.dat")) == 0);
  BOOST_TEST(t.read(5, 1) == 0);
}

BOOST_FIXTURE_TEST_CASE(blob_values_go_by_value_and_come_back_by_address, clientAndTable) {
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("blobs", "b.dat")) == 0);
  std::uint32_t length = 0;
  std::string text = "a value longer than its key part";
  for (std::int32_t id = 1; id <= 2; ++id) {
    BOOST_REQUIRE(sendBlobRow(c, t, text) == 0);
    BOOST_REQUIRE(writeBlobRecord(t, 2, id) == 0);
    text[0] = 'b';  // the second record's value differs
  }

  BOOST_REQUIRE(t.read(5, 1) == 0);
  qlm::db::blobHeader* header = nullptr;
  length = sizeof header;
  BOOST_REQUIRE(BTRCALLID(93, t.block, &header, &length, nullptr, 0, 0, c.id.data()) == 0);
  BOOST_REQUIRE(header != nullptr);
  BOOST_TEST(header->rows == 1);
  BOOST_TEST(header->fieldCount == 1);
  BOOST_TEST(header->curRow == 0);
  std::uint32_t size = 0;
  std::memcpy(&size, header->nextBlob, 4);
  BOOST_REQUIRE(size == text.size());
  BOOST_TEST(std::string(reinterpret_cast<const char*>(header->nextBlob) + 6, size) ==
             "a value longer than its key part");

  // A data area too small for an address gives a status, not a write.
  std::uint32_t small = 0;
  length = 4;
  BOOST_TEST(BTRCALLID(93, t.block, &small, &length, nullptr, 0, 0, c.id.data()) ==
             wire::statusDataBufferTooShort);
  // The key on the blob field finds the second record by its value.
  t.keyNumber = 1;
  std::memset(t.key, 0, 10);
  t.key[0] = 8;  // the key holds the first 8 bytes of the value
  std::memcpy(t.key + 2, "b value ", 8);
  BOOST_TEST(t.call(5, static_cast<std::uint32_t>(t.data.size()), 10) == 0);
  BOOST_TEST(t.record().id == 2);
}

BOOST_FIXTURE_TEST_CASE(blob_values_are_stored_with_their_write_or_not_at_all, clientAndTable) {
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("bloball", "b.dat")) == 0);
  const auto findByBlob = [&](const std::string& text) {
    t.keyNumber = 1;
    std::memset(t.key, 0, 10);
    t.key[0] = static_cast<char>(text.size());
    std::memcpy(t.key + 2, text.data(), text.size());
    const std::int16_t status = t.call(5, static_cast<std::uint32_t>(t.data.size()), 10);
    t.keyNumber = 0;
    return status;
  };
  BOOST_REQUIRE(sendBlobRow(c, t, "first") == 0);
  BOOST_REQUIRE(writeBlobRecord(t, 2, 1) == 0);
  // A write that fails stores none of its values; the end of the list
  // drops them.
  BOOST_REQUIRE(sendBlobRow(c, t, "second") == 0);
  BOOST_TEST(writeBlobRecord(t, 2, 1) == 5);
  BOOST_TEST(findByBlob("second") == 4);
  BOOST_REQUIRE(endBlobList(c, t) == 0);
  BOOST_REQUIRE(writeBlobRecord(t, 2, 2) == 0);
  BOOST_REQUIRE(t.read(5, 2) == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "");
  BOOST_REQUIRE(t.read(5, 1) == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "first");
  // An aborted transaction leaves neither the record nor its values.
  BOOST_REQUIRE(c.call(19) == 0);
  BOOST_REQUIRE(sendBlobRow(c, t, "third") == 0);
  BOOST_REQUIRE(writeBlobRecord(t, 2, 3) == 0);
  BOOST_REQUIRE(c.call(21) == 0);
  BOOST_TEST(t.read(5, 3) == 4);
  BOOST_TEST(findByBlob("third") == 4);
  // An update that changes its values keeps them with the record.
  BOOST_REQUIRE(t.read(5, 2) == 0);
  BOOST_REQUIRE(sendBlobRow(c, t, "fourth") == 0);
  BOOST_REQUIRE_EQUAL(t.call(3, 14, sizeof t.key), 0);
  BOOST_TEST(findByBlob("fourth") == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "fourth");
}

BOOST_FIXTURE_TEST_CASE(first_records_in_a_transaction_that_wrote_blob_values, clientAndTable) {
  // The transaction's own writes (a blob value, key entries, a record) sit
  // in front of or behind the key or the records a read walks: reads from
  // the first entry find the first one all the same.
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("blobfirst", "b.dat")) == 0);
  for (std::int32_t id = 1; id <= 2; ++id) {
    BOOST_REQUIRE(sendBlobRow(c, t, "value " + std::to_string(id)) == 0);
    BOOST_REQUIRE(writeBlobRecord(t, 2, id) == 0);
  }
  BOOST_REQUIRE(c.call(19) == 0);
  BOOST_REQUIRE(sendBlobRow(c, t, "value 3") == 0);
  BOOST_REQUIRE(writeBlobRecord(t, 2, 3) == 0);
  t.keyNumber = 0;
  BOOST_TEST(t.call(12, static_cast<std::uint32_t>(t.data.size()), sizeof t.key) == 0);
  BOOST_TEST(t.record().id == 1);
  t.keyNumber = 1;
  BOOST_TEST(t.call(12, static_cast<std::uint32_t>(t.data.size()), sizeof t.key) == 0);
  BOOST_TEST(t.record().id == 1);
  BOOST_TEST(t.call(33, static_cast<std::uint32_t>(t.data.size()), sizeof t.key) == 0);
  BOOST_TEST(t.record().id == 1);
  BOOST_TEST(t.count() == 3u);
  BOOST_TEST(c.call(20) == 0);
}

BOOST_FIXTURE_TEST_CASE(percentages_carry_four_bytes_each_way, clientAndTable) {
  fillTable(t, "percent", 200);
  BOOST_REQUIRE(t.read(5, 101) == 0);
  BOOST_REQUIRE(t.call(45, 4, sizeof t.key) == 0);  // find percentage of the current record
  std::uint32_t percent = 0;
  std::memcpy(&percent, t.data.data(), 4);
  BOOST_TEST(t.dataLength == 4u);
  BOOST_TEST(percent >= 4900u);
  BOOST_TEST(percent <= 5100u);

  const std::uint32_t quarter = 2500;
  std::memcpy(t.data.data(), &quarter, 4);
  BOOST_REQUIRE(t.call(44, static_cast<std::uint32_t>(t.data.size()), sizeof t.key) == 0);
  BOOST_TEST(t.record().id >= 45);
  BOOST_TEST(t.record().id <= 55);
}
