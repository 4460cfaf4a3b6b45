#include <boost/test/unit_test.hpp>

#include <cstring>

#include "engine_fixture.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

using namespace enginetest;
namespace nubo = qlm::db::protocol::nubo;

namespace {

struct userTable : engineFixture {
  userTable() {
    cursor = createUserFile();
    BOOST_REQUIRE(cursor != 0);
  }
  reply insert(std::int32_t id, const std::string& name, int keyNumber = 0) {
    return call(opInsert, keyNumber, cursor, userRecord(id, name), 45, "", 255);
  }
  reply seek(std::int32_t id) { return call(opGetEqual, 0, cursor, "", 45, intKey(id), 4); }
  std::uint32_t count() { return little32(call(opStat, 0, cursor, "", 1920).data, 6); }
  std::uint32_t cursor = 0;
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_records, userTable)

BOOST_AUTO_TEST_CASE(insert_read_and_unique_keys) {
  reply r = insert(1, "velmar");
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.key == intKey(1));
  BOOST_TEST(insert(1, "again").status == 5);
  BOOST_TEST(count() == 1u);
  r = seek(1);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data == userRecord(1, "velmar"));
  BOOST_TEST(seek(2).status == 4);
  // Records are exactly their length, whatever the caller's buffer holds.
  BOOST_TEST(call(opInsert, 0, cursor, userRecord(2, "two") + "tail", 49).status == 0);
  BOOST_TEST(seek(2).data.size() == 45u);
  BOOST_TEST(call(opInsert, 0, cursor, userRecord(3, "short").substr(0, 44), 44).status == 22);
  BOOST_TEST(count() == 2u);
}

BOOST_AUTO_TEST_CASE(insert_without_currency_change_keeps_the_position) {
  for (int id : {10, 20, 30}) insert(id, "x");
  BOOST_REQUIRE(seek(10).status == 0);
  BOOST_TEST(insert(15, "x", -1).status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 15);
  BOOST_TEST(insert(25, "x").status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 30);
}

// An update with key number -1 leaves the position at the old key value; an
// ordinary update moves it with the new value.
BOOST_AUTO_TEST_CASE(update_with_and_without_currency_change) {
  for (int id = 1; id <= 20; ++id) insert(id, std::to_string(id));
  BOOST_REQUIRE(seek(5).status == 0);
  BOOST_TEST(call(opUpdate, -1, cursor, userRecord(30000, "5"), 45).status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 6);
  BOOST_REQUIRE(seek(19).status == 0);
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(5, "19"), 45).status == 0);
  reply r = call(opGetNext, 0, cursor, "", 45, "", 255);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userId(r.data) == 6);
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(19, "6"), 45).status == 0);
  BOOST_TEST(userId(call(opGetPrevious, 0, cursor, "", 45, "", 255).data) == 18);
  // Update by key value changes the record named by the key, not the current one.
  BOOST_TEST(call(opUpdateByKey, 0, cursor, userRecord(8, "ABC"), 45, intKey(8), 4).status == 0);
  BOOST_TEST(userName(seek(8).data) == "ABC");
  BOOST_TEST(userName(seek(18).data) == "18");
  BOOST_TEST(call(opUpdateByKey, 0, cursor, userRecord(99, "x"), 45, intKey(99), 4).status == 4);
  // A duplicate through update is refused and changes nothing.
  BOOST_REQUIRE(seek(7).status == 0);
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(8, "dup"), 45).status == 5);
  BOOST_TEST(userName(seek(7).data) == "7");
  BOOST_TEST(count() == 20u);
}

BOOST_AUTO_TEST_CASE(delete_current_and_by_key) {
  for (int id = 1; id <= 10; ++id) insert(id, "x");
  BOOST_TEST(call(opDelete, 0, cursor).status == 0);  // the last inserted, 10
  BOOST_TEST(call(opDelete, 0, cursor).status == 8);  // no current record now
  BOOST_REQUIRE(seek(5).status == 0);
  BOOST_TEST(call(opDelete, 0, cursor).status == 0);
  BOOST_TEST(seek(5).status == 4);
  BOOST_TEST(call(opDeleteByKey, 0, cursor, "", 45, intKey(8), 4).status == 0);
  BOOST_TEST(seek(8).status == 4);
  BOOST_TEST(call(opDeleteByKey, 0, cursor, "", 45, intKey(8), 4).status == 4);
  BOOST_TEST(count() == 7u);
}

BOOST_AUTO_TEST_CASE(bulk_insert_is_all_or_nothing) {
  std::vector<std::string> records;
  for (int id = 1; id <= 100; ++id) records.push_back(userRecord(id, "b"));
  std::string buffer = bulkBuffer(records);
  reply r = call(opBulkInsert, 0, cursor, buffer, static_cast<std::uint32_t>(buffer.size()));
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data == std::string("\x64\x00", 2));
  BOOST_TEST(count() == 100u);
  // The cursor stands on the last record.
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 0);
  // A batch with a duplicate in its middle writes nothing.
  records.clear();
  for (int id : {200, 201, 50, 202}) records.push_back(userRecord(id, "c"));
  buffer = bulkBuffer(records);
  BOOST_TEST(call(opBulkInsert, 0, cursor, buffer, 4096).status == 5);
  BOOST_TEST(count() == 100u);
  BOOST_TEST(seek(200).status == 4);
  // Lengths that lie: a record running past the buffer, a count too large.
  buffer = bulkBuffer({userRecord(300, "d")});
  BOOST_TEST(call(opBulkInsert, 0, cursor, buffer.substr(0, buffer.size() - 1), 4096).status == 22);
  buffer[0] = 2;
  BOOST_TEST(call(opBulkInsert, 0, cursor, buffer, 4096).status == 22);
  BOOST_TEST(call(opBulkInsert, 0, cursor, "", 4096).status == 22);
  BOOST_TEST(seek(300).status == 4);
  BOOST_TEST(count() == 100u);
}

// A bulk insert looks for its unique values among those stored in one
// walk: clashes found near and far, within the batch, and with a value
// another client's transaction holds; a refused batch leaves nothing.
BOOST_AUTO_TEST_CASE(bulk_insert_unique_values_against_stored_and_held_ones) {
  auto batchOf = [](const std::vector<int>& ids) {
    std::vector<std::string> records;
    for (int id : ids) records.push_back(userRecord(id, "u"));
    return bulkBuffer(records);
  };
  auto range = [](int from, int to, int step) {
    std::vector<int> ids;
    for (int id = from; id <= to; id += step) ids.push_back(id);
    return ids;
  };
  BOOST_REQUIRE(call(opBulkInsert, 0, cursor, batchOf(range(2, 200, 2)), 8192).status == 0);
  struct clash {
    const char* what;
    std::vector<int> ids;
    int status;
    int absent;  // an id of the batch that must not be stored afterwards
  };
  const clash cases[] = {
      {"beyond every stored value", range(1001, 1050, 1), 0, 0},
      {"between stored values", range(1, 99, 2), 0, 0},
      {"a stored value many entries on", {0, 999, 160}, 5, 999},
      {"a stored value next to a new one", {151, 152}, 5, 151},
      {"the same value twice", {3001, 3002, 3001}, 5, 3002},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.what) {
      const std::uint32_t before = count();
      BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf(c.ids), 8192).status == c.status);
      const std::uint32_t added = c.status ? 0 : static_cast<std::uint32_t>(c.ids.size());
      BOOST_TEST(count() == before + added);
      if (c.absent) BOOST_TEST(seek(c.absent).status == 4);
      if (!c.status) BOOST_TEST(seek(c.ids.back()).status == 0);
    }
  }
  // A value in another client's open transaction: 84 at once, nothing
  // written; once that transaction is gone, the batch goes in.
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  BOOST_REQUIRE(callOn(*other, opBegin, 0, 0, "", 0, "", 0).status == 0);
  BOOST_REQUIRE(callOn(*other, opInsert, 0, o, userRecord(4000, "held"), 45, "", 255).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({3999, 4000}), 8192).status == 84);
  BOOST_TEST(seek(3999).status == 4);
  BOOST_REQUIRE(callOn(*other, opAbort, 0, 0, "", 0, "", 0).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({3999, 4000}), 8192).status == 0);
  BOOST_TEST(callOn(*other, opInsert, 0, o, userRecord(3999, "late"), 45, "", 255).status == 5);
}

// In a transaction a bulk insert's records wait outside the transaction's
// index until something reads or writes through it: they must be found all
// the same, clash with later values, and commit or vanish with the rest.
BOOST_AUTO_TEST_CASE(bulk_insert_in_a_transaction) {
  auto batchOf = [](const std::vector<int>& ids) {
    std::vector<std::string> records;
    for (int id : ids) records.push_back(userRecord(id, "t"));
    return bulkBuffer(records);
  };
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  auto seekOther = [&](std::int32_t id) {
    return callOn(*other, opGetEqual, 0, o, "", 45, intKey(id), 4).status;
  };
  insert(7, "stored");
  BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
  BOOST_REQUIRE(call(opDeleteByKey, 0, cursor, "", 0, intKey(7), 4).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({6, 7, 8}), 4096).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({9, 8}), 4096).status == 5);
  BOOST_TEST(userId(call(opGetLast, 0, cursor, "", 45, "", 255).data) == 8);
  BOOST_TEST(seek(9).status == 4);
  BOOST_TEST(seek(6).status == 0);
  // Written again and deleted while still pending.
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({13, 14}), 4096).status == 0);
  BOOST_TEST(call(opUpdateByKey, 0, cursor, userRecord(13, "changed"), 45, intKey(13), 4).status == 0);
  BOOST_TEST(userName(seek(13).data) == "changed");
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({15}), 4096).status == 0);
  BOOST_TEST(call(opDeleteByKey, 0, cursor, "", 0, intKey(14), 4).status == 0);
  BOOST_TEST(call(opDeleteByKey, 0, cursor, "", 0, intKey(15), 4).status == 0);
  BOOST_TEST(seek(15).status == 4);
  BOOST_TEST(call(opDeleteByKey, 0, cursor, "", 0, intKey(13), 4).status == 0);
  BOOST_TEST(insert(10, "single").status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({11, 10}), 4096).status == 5);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({12}), 4096).status == 0);
  BOOST_TEST(insert(12, "again").status == 5);
  BOOST_TEST(seekOther(6) == 4);
  BOOST_TEST(count() == 5u);
  BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  for (std::int32_t id : {6, 7, 8, 10, 12}) BOOST_TEST(seekOther(id) == 0);
  BOOST_TEST(seekOther(11) == 4);
  // Several batches pending at the end: all of them commit, or none.
  BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({16, 17}), 4096).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({18}), 4096).status == 0);
  BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  for (std::int32_t id : {16, 17, 18}) BOOST_TEST(seekOther(id) == 0);
  BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({20, 21}), 4096).status == 0);
  BOOST_TEST(call(opBulkInsert, 0, cursor, batchOf({22}), 4096).status == 0);
  BOOST_REQUIRE(call(opAbort, 0, 0).status == 0);
  BOOST_TEST(seek(20).status == 4);
  BOOST_TEST(seek(22).status == 4);
  BOOST_TEST(count() == 8u);
}

BOOST_AUTO_TEST_CASE(bad_input_gives_a_status) {
  insert(1, "x");
  BOOST_TEST(call(99, 0, cursor).status == 1);
  BOOST_TEST(call(16, 0, cursor).status == 1);
  BOOST_TEST(call(opInsert + 100, 0, cursor, userRecord(2, "x"), 45).status == 1);
  BOOST_TEST(call(opGetEqual, 0, 12345, "", 45, intKey(1), 4).status == 3);
  BOOST_TEST(call(opGetEqual, 0, 0, "", 45, intKey(1), 4).status == 3);
  BOOST_TEST(call(opGetEqual, 3, cursor, "", 45, intKey(1), 4).status == 6);
  BOOST_TEST(call(opGetEqual, -1, cursor, "", 45, intKey(1), 4).status == 6);
  BOOST_TEST(call(opGetEqual, 0, cursor, "", 45, intKey(1).substr(0, 3), 3).status == 21);
  BOOST_TEST(call(opGetEqual, 0, cursor, "", 10, intKey(1), 4).status == 22);
  BOOST_TEST(call(opGetDirect, 0, cursor, "ab", 45).status == 22);
  BOOST_TEST(call(opGetDirect, 0, cursor, little32(777), 45).status == 43);
  BOOST_TEST(call(opUpdate, 0, cursor, "short", 5).status != 0);
  BOOST_TEST(call(opGetPosition, 0, cursor, "", 2).status == 22);
  BOOST_TEST(call(opByPercentage, 0, cursor, "", 45).status == 22);
  BOOST_TEST(count() == 1u);
  // Read lock biases are taken; other biases on other operations are not.
  BOOST_TEST(call(opGetEqual + 200, 0, cursor, "", 45, intKey(1), 4).status == 0);
  BOOST_TEST(call(opGetEqual + 500, 0, cursor, "", 45, intKey(1), 4).status == 1);
}

BOOST_AUTO_TEST_CASE(transactions_commit_and_abort) {
  insert(1, "x");
  BOOST_TEST(call(opEnd, 0, 0).status == 39);
  BOOST_TEST(call(opBegin + 1700, 0, 0).status == 0);
  BOOST_TEST(call(opBegin + 1700, 0, 0).status == 37);
  insert(2, "in");
  BOOST_TEST(seek(2).status == 0);  // own writes are visible
  BOOST_TEST(userId(call(opGetLast, 0, cursor, "", 45, "", 255).data) == 2);  // from the end too
  BOOST_TEST(count() == 2u);
  auto other = engine->openSession();
  const reply o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255);
  BOOST_TEST(callOn(*other, opGetEqual, 0, o.cursorId, "", 45, intKey(2), 4).status == 4);
  BOOST_TEST(call(opAbort, 0, 0).status == 0);
  BOOST_TEST(seek(2).status == 4);
  BOOST_TEST(count() == 1u);
  BOOST_TEST(call(opBegin, 0, 0).status == 0);
  insert(3, "kept");
  BOOST_TEST(call(opEnd, 0, 0).status == 0);
  BOOST_TEST(callOn(*other, opGetEqual, 0, o.cursorId, "", 45, intKey(3), 4).status == 0);
  BOOST_TEST(count() == 2u);
  // A session that ends with its transaction open leaves nothing behind.
  BOOST_TEST(callOn(*other, opBegin, 0, 0, "", 0, "", 0).status == 0);
  BOOST_TEST(callOn(*other, opInsert, 0, o.cursorId, userRecord(4, "lost"), 45, "", 255).status == 0);
  other.reset();
  BOOST_TEST(seek(4).status == 4);
  BOOST_TEST(count() == 2u);
}

BOOST_AUTO_TEST_CASE(snapshots_read_the_past) {
  insert(1, "old");
  BOOST_TEST(call(opBeginSnapshot, 0, 0).status == 0);
  auto other = engine->openSession();
  const reply o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255);
  BOOST_REQUIRE(callOn(*other, opGetEqual, 0, o.cursorId, "", 45, intKey(1), 4).status == 0);
  BOOST_TEST(callOn(*other, opUpdate, 0, o.cursorId, userRecord(1, "new"), 45, "", 255).status == 0);
  BOOST_TEST(userName(seek(1).data) == "old");
  BOOST_TEST(call(opEndSnapshot, 0, 0).status == 0);
  BOOST_TEST(userName(seek(1).data) == "new");
  BOOST_TEST(call(opEndSnapshot, 0, 0).status != 0);
}

// Keyed reads in a snapshot step from value to value and record to record;
// whatever is written meanwhile, by another client or by this one, stays out
// of them, and the next snapshot sees all of it.
BOOST_AUTO_TEST_CASE(snapshot_reads_in_key_order_see_only_their_snapshot) {
  for (int id = 1; id <= 6; ++id) insert(id, "old");
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  auto theirs = [&](std::uint16_t op, std::int32_t id, const std::string& name = "") {
    return callOn(*other, op, 0, o, name.empty() ? "" : userRecord(id, name), 45, intKey(id), 4)
        .status;
  };
  // What each id reads as (empty: not there), before and after the writes.
  const std::vector<std::string> before = {"old", "old", "old", "old", "old", "old", "", ""};
  const std::vector<std::string> after = {"old", "new", "", "old", "old", "old", "theirs", "mine"};
  auto readAll = [&](const std::vector<std::string>& expected, int firstWriteAfter) {
    for (int id = 1; id <= 8; ++id) {
      if (id == firstWriteAfter) {
        BOOST_REQUIRE(theirs(opUpdateByKey, 2, "new") == 0);
        BOOST_REQUIRE(theirs(opDeleteByKey, 3) == 0);
        BOOST_REQUIRE(theirs(opInsert, 7, "theirs") == 0);
        BOOST_REQUIRE(insert(8, "mine", -1).status == 0);
      }
      const reply r = seek(id);
      BOOST_TEST_CONTEXT("id " << id) {
        BOOST_TEST(r.status == (expected[id - 1].empty() ? 4 : 0));
        if (r.status == 0) BOOST_TEST(userName(r.data) == expected[id - 1]);
      }
    }
  };
  BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
  readAll(before, 2);
  // Backwards too, from the values the reads stepped along.
  BOOST_TEST(userName(seek(3).data) == "old");
  BOOST_TEST(userName(seek(1).data) == "old");
  BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
  BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
  readAll(after, 0);
  BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
  readAll(after, 0);
}

// An update or delete made from an image that somebody else has changed
// since it was read gives 80; the first writer wins.
BOOST_AUTO_TEST_CASE(stale_images_conflict) {
  insert(1, "a");
  insert(2, "b");
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  for (bool keyChange : {false, true}) {
    BOOST_TEST_CONTEXT("key change " << keyChange) {
      BOOST_REQUIRE(seek(1).status == 0);
      BOOST_REQUIRE(callOn(*other, opGetEqual, 0, o, "", 45, intKey(1), 4).status == 0);
      BOOST_TEST(callOn(*other, opUpdate, 0, o, userRecord(keyChange ? -9 : 1, "first"), 45, "", 255).status == 0);
      BOOST_TEST(call(opUpdate, 0, cursor, userRecord(1, "second"), 45).status == 80);
      BOOST_TEST(call(opDelete, 0, cursor).status == 80);
      BOOST_REQUIRE(callOn(*other, opUpdate, 0, o, userRecord(1, "a"), 45, "", 255).status == 0);
    }
  }
  BOOST_TEST(userName(seek(1).data) == "a");
  // Reading again takes up the new image.
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(1, "third"), 45).status == 0);
}

// Two clients inserting into one file in transactions of their own,
// interleaved, never stop each other.
BOOST_AUTO_TEST_CASE(two_writers_in_their_own_transactions) {
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  BOOST_REQUIRE(call(opBegin + 1000, 0, 0).status == 0);
  BOOST_REQUIRE(callOn(*other, opBegin + 1000, 0, 0, "", 0, "", 0).status == 0);
  for (int i = 0; i < 100; ++i) {
    BOOST_REQUIRE(insert(i, "mine").status == 0);
    BOOST_REQUIRE(callOn(*other, opInsert, 0, o, userRecord(1000 + i, "theirs"), 45, "", 255).status == 0);
  }
  // The same new key in both: the second meets the first's lock at once.
  BOOST_REQUIRE(insert(5000, "mine").status == 0);
  BOOST_TEST(callOn(*other, opInsert, 0, o, userRecord(5000, "theirs"), 45, "", 255).status == 84);
  BOOST_TEST(call(opEnd, 0, 0).status == 0);
  BOOST_TEST(callOn(*other, opEnd, 0, 0, "", 0, "", 0).status == 0);
  BOOST_TEST(count() == 201u);
}

// A unique value another client's transaction is writing stops every other
// way of writing it (84) until that transaction ends; the value an update
// gives up is free for others once it is committed.
BOOST_AUTO_TEST_CASE(unique_values_being_written_are_held) {
  insert(1, "mine");
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  auto theirs = [&](std::uint16_t op, const std::string& data = "") {
    return callOn(*other, op, 0, op == opBegin || op == opAbort ? 0 : o, data, 45, "", 255).status;
  };
  BOOST_REQUIRE(theirs(opBegin) == 0);
  BOOST_REQUIRE(theirs(opInsert, userRecord(5000, "held")) == 0);
  BOOST_TEST(insert(5000, "mine").status == 84);
  BOOST_REQUIRE(seek(1).status == 0);
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(5000, "moved"), 45).status == 84);
  BOOST_TEST(call(opBulkInsert, 0, cursor, bulkBuffer({userRecord(5000, "bulk")}), 4096).status == 84);
  BOOST_REQUIRE(theirs(opAbort) == 0);
  BOOST_REQUIRE(seek(1).status == 0);
  BOOST_TEST(call(opUpdate, 0, cursor, userRecord(5000, "moved"), 45).status == 0);
  BOOST_TEST(theirs(opInsert, userRecord(5000, "late")) == 5);
  BOOST_TEST(theirs(opInsert, userRecord(1, "freed")) == 0);
  BOOST_TEST(count() == 2u);
}

// Reads that walk a key see every write made between them, by this client
// or another; inside a snapshot they see none.
BOOST_AUTO_TEST_CASE(walks_see_writes_between_reads) {
  for (int id : {10, 20, 30, 40}) insert(id, "w");
  auto other = engine->openSession();
  const std::uint32_t o = callOn(*other, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
  BOOST_REQUIRE(seek(10).status == 0);
  BOOST_REQUIRE(callOn(*other, opInsert, 0, o, userRecord(15, "theirs"), 45, "", 255).status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 15);
  insert(17, "mine", -1);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 17);
  for (int round = 0; round < 2; ++round) {
    BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
    BOOST_REQUIRE(seek(20).status == 0);
    BOOST_REQUIRE(callOn(*other, opInsert, 0, o, userRecord(25 + round, "late"), 45, "", 255).status == 0);
    BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == (round ? 25 : 30));
    BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
  }
  BOOST_REQUIRE(seek(20).status == 0);
  BOOST_TEST(userId(call(opGetNext, 0, cursor, "", 45, "", 255).data) == 25);
}

BOOST_AUTO_TEST_CASE(data_survives_a_restart) {
  for (int id = 1; id <= 5; ++id) insert(id, "p");
  BOOST_REQUIRE(seek(5).status == 0);
  call(opDelete, 0, cursor);
  restart();
  cursor = open("user.dat");
  BOOST_TEST(count() == 4u);
  // Record ids are never handed out twice, even after the last one went.
  reply r = insert(6, "q");
  BOOST_REQUIRE(r.status == 0);
  BOOST_TEST(little32(call(opGetPosition, 0, cursor, "", 4).data) == 6u);
}

// Every keyed read hands back the key it lands on: a key buffer shorter
// than the key is a status, not a read that leaves the buffer stale.
BOOST_AUTO_TEST_CASE(keyed_reads_need_room_for_the_key) {
  BOOST_REQUIRE(insert(1, "velmar").status == 0);
  for (const std::uint16_t op : {opGetFirst, opGetLast, opGetNext, opGetPrevious}) {
    BOOST_TEST(call(op, 0, cursor, "", 45, "", 3).status == 21, "operation " << op);
  }
  const reply first = call(opGetFirst, 0, cursor, "", 45, "", 4);
  BOOST_TEST(first.status == 0);
  BOOST_TEST(first.key == intKey(1));
}

BOOST_AUTO_TEST_SUITE_END()

// Keys of files created from a create layout: duplicates, multiple
// segments, descending and case-insensitive segments, null keys.
BOOST_FIXTURE_TEST_SUITE(engine_keys, engineFixture)

BOOST_AUTO_TEST_CASE(duplicates_keep_insertion_order) {
  // Record: 4-byte group (key 0, duplicates), 8-byte zstring name.
  BOOST_REQUIRE(call(opCreate, 0, 0,
                     fileSpecOf(12, {{{1, 4, nubo::keyFlagDuplicates, nubo::ft_integer}},
                                     {{5, 8, nubo::keyFlagNoCase | nubo::keyFlagDescending, nubo::ft_zstring}}}),
                     0, uri("d")).status == 0);
  const std::uint32_t c = open("d");
  auto rec = [](std::int32_t group, const std::string& name) {
    std::string r(12, '\0');
    std::memcpy(&r[0], &group, 4);
    std::memcpy(&r[4], name.data(), name.size());
    return r;
  };
  const char* names[] = {"c", "A", "b", "D"};
  for (const char* n : names) BOOST_REQUIRE(call(opInsert, 0, c, rec(7, n), 12).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, rec(3, "e"), 12).status == 0);
  reply r = call(opGetEqual, 0, c, "", 12, intKey(7), 4);
  std::string seen;
  while (r.status == 0 && userId(r.data) == 7) {
    seen += r.data.substr(4, 1);
    r = call(opGetNext, 0, c, "", 12, "", 255);
  }
  BOOST_TEST(seen == "cAbD");
  BOOST_TEST(userId(call(opGetLess, 0, c, "", 12, intKey(7), 4).data) == 3);
  r = call(opGetLessOrEqual, 0, c, "", 12, intKey(7), 4);
  BOOST_TEST(r.data.substr(4, 1) == "D");
  // Descending and case-insensitive: e, D, c, b, A.
  seen.clear();
  for (r = call(opGetFirst, 1, c, "", 12, "", 255); r.status == 0;
       r = call(opGetNext, 1, c, "", 12, "", 255))
    seen += r.data.substr(4, 1);
  BOOST_TEST(seen == "eDcbA");
  BOOST_TEST(r.status == 9);
  r = call(opGetEqual, 1, c, "", 12, std::string("B\0\0\0\0\0\0\0", 8), 8);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data.substr(4, 1) == "b");
}

BOOST_AUTO_TEST_CASE(multi_segment_and_null_keys) {
  // Key 0: name (zstring 6) then number (int 2); key 1: code (int 2), null when 0.
  BOOST_REQUIRE(call(opCreate, 0, 0,
                     fileSpecOf(10, {{{1, 6, 0, nubo::ft_zstring}, {7, 2, 0, nubo::ft_integer}},
                                     {{9, 2, nubo::keyFlagNullKey, nubo::ft_integer}}}),
                     0, uri("m")).status == 0);
  const std::uint32_t c = open("m");
  auto rec = [](const std::string& name, std::int16_t n, std::int16_t code) {
    std::string r(10, '\0');
    std::memcpy(&r[0], name.data(), name.size());
    std::memcpy(&r[6], &n, 2);
    std::memcpy(&r[8], &code, 2);
    return r;
  };
  BOOST_REQUIRE(call(opInsert, 0, c, rec("ab", -1, 0), 10).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, rec("a", 5, 0), 10).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, rec("ab", 2, 9), 10).status == 0);
  BOOST_TEST(call(opInsert, 0, c, rec("a", 5, 1), 10).status == 5);
  std::string order;
  for (reply r = call(opGetFirst, 0, c, "", 10, "", 255); r.status == 0;
       r = call(opGetNext, 0, c, "", 10, "", 255))
    order += r.data.substr(0, 2) + std::to_string(std::int16_t(static_cast<unsigned char>(r.data[6]) |
                                                          (static_cast<unsigned char>(r.data[7]) << 8))) + ";";
  BOOST_TEST(order == std::string("a\0", 2) + "5;ab-1;ab2;");
  // Only the record with a code is in key 1.
  reply r = call(opGetFirst, 1, c, "", 10, "", 255);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(call(opGetNext, 1, c, "", 10, "", 255).status == 9);
}

// A table whose records are packed (variable-length fields squeezed): the
// engine unpacks them to find the key behind a variable field.
BOOST_AUTO_TEST_CASE(packed_records_are_unpacked_for_keys) {
  const std::string image = qlm::tests::definitionOf(
      {{nubo::ft_myvarchar, 11}, {nubo::ft_integer, 4}, {nubo::ft_myvarchar, 300}},
      {{1, nubo::keyFlagExtendedType}, {2, nubo::keyFlagExtendedType | nubo::keyFlagDuplicates}});
  BOOST_REQUIRE(call(opCreate, 1, 0, image, 0, uri("v")).status == 0);
  const std::uint32_t c = open("v");
  auto rec = [](const std::string& a, std::int32_t n, const std::string& b) {
    std::string r;
    r.push_back(static_cast<char>(a.size()));
    r += a;
    r.append(reinterpret_cast<const char*>(&n), 4);
    r.push_back(static_cast<char>(b.size()));
    r.push_back('\0');
    r += b;
    return r;
  };
  BOOST_REQUIRE(call(opInsert, 0, c, rec("abc", 2, "zz"), 400).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, rec("", 1, "yy"), 400).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, c, rec("abcdefghij", 3, "xx"), 400).status == 0);
  BOOST_TEST(call(opInsert, 0, c, rec("x", 1, "w"), 400).status == 5);
  // A count beyond the field's room is no record.
  std::string lying = rec("abc", 9, "q");
  lying[0] = 20;
  BOOST_TEST(call(opInsert, 0, c, lying, 400).status == 22);
  reply r = call(opGetEqual, 0, c, "", 400, intKey(3), 4);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data == rec("abcdefghij", 3, "xx"));
  std::string key = std::string("\x02\x00", 2) + "yy" + std::string(297, '\0');
  r = call(opGetEqual, 1, c, "", 400, key, static_cast<std::uint16_t>(key.size()));
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userId(r.data.substr(1)) == 1);
}

BOOST_AUTO_TEST_SUITE_END()

// Auto-increment keys number records whose field is left 0.
BOOST_FIXTURE_TEST_SUITE(engine_auto_increment, engineFixture)

BOOST_AUTO_TEST_CASE(zero_takes_the_next_value) {
  BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(8, {{{1, 4, 0, nubo::ft_autoinc}}}), 0, uri("a")).status == 0);
  const std::uint32_t c = open("a");
  auto rec = [](std::int32_t n) { return intKey(n) + "data"; };
  reply r = call(opInsert, 0, c, rec(0), 8);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.dataReturned);
  BOOST_TEST(r.data == rec(1));
  BOOST_TEST(call(opInsert, 0, c, rec(0), 8).data == rec(2));
  r = call(opInsert, 0, c, rec(10), 8);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(!r.dataReturned);
  BOOST_TEST(call(opInsert, 0, c, rec(0), 8).data == rec(11));
  const std::string buffer = bulkBuffer({rec(0), rec(0), rec(0)});
  BOOST_TEST(call(opBulkInsert, 0, c, buffer, 64).status == 0);
  BOOST_TEST(call(opGetLast, 0, c, "", 8, "", 4).data == rec(14));
  BOOST_TEST(call(opInsert, 0, c, rec(14), 8).status == 5);
  // In a transaction the values it wrote itself count too.
  BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
  BOOST_TEST(call(opInsert, 0, c, rec(0), 8).data == rec(15));
  BOOST_TEST(call(opInsert, 0, c, rec(0), 8).data == rec(16));
  BOOST_TEST(call(opEnd, 0, 0).status == 0);
}

// At the top of the field's range an insert that needs a value is refused
// and stores nothing, also after a restart; 0 is never handed out.
BOOST_AUTO_TEST_CASE(values_stop_at_the_top_of_the_field) {
  struct counterField {
    std::uint16_t bytes;
    bool isSigned;
    bool descending;
  };
  std::vector<counterField> fields;
  for (std::uint16_t bytes : {2, 4, 8})
    for (bool isSigned : {true, false})
      for (bool descending : {false, true}) fields.push_back({bytes, isSigned, descending});
  auto rec = [](const counterField& f, std::uint64_t v) {
    std::string r;
    for (unsigned i = 0; i < f.bytes; ++i) r += static_cast<char>(v >> (8 * i));
    return r + "data";
  };
  auto largest = [](const counterField& f) {
    const unsigned bits = 8 * f.bytes - (f.isSigned ? 1 : 0);
    return bits == 64 ? ~0ull : (1ull << bits) - 1;
  };
  auto name = [](std::size_t i, const char* what) { return what + std::to_string(i); };
  auto count = [&](std::uint32_t c) { return little32(call(opStat, 0, c, "", 1920).data, 6); };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const counterField& f = fields[i];
    BOOST_TEST_CONTEXT("bytes " << f.bytes << " signed " << f.isSigned << " descending " << f.descending) {
      const segment s{1, f.bytes, static_cast<std::uint16_t>(f.descending ? nubo::keyFlagDescending : 0),
                      f.isSigned ? nubo::ft_autoinc : nubo::ft_autoIncUnsigned};
      const std::uint16_t length = static_cast<std::uint16_t>(f.bytes + 4);
      const std::uint64_t top = largest(f);
      BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(length, {{s}}), 0, uri(name(i, "top"))).status == 0);
      const std::uint32_t c = open(name(i, "top"));
      BOOST_TEST(call(opInsert, 0, c, rec(f, top - 1), length).status == 0);
      reply r = call(opInsert, 0, c, rec(f, 0), length);
      BOOST_TEST(r.status == 0);
      BOOST_TEST(r.data == rec(f, top));
      BOOST_TEST(call(opInsert, 0, c, rec(f, 0), length).status == 18);
      BOOST_TEST(call(opBulkInsert, 0, c, bulkBuffer({rec(f, 0)}), 64).status == 18);
      BOOST_TEST(count(c) == 2u);
      if (f.isSigned) {
        // Counting on from -1 passes over 0.
        BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(length, {{s}}), 0, uri(name(i, "minus"))).status == 0);
        const std::uint32_t m = open(name(i, "minus"));
        BOOST_TEST(call(opInsert, 0, m, rec(f, ~0ull), length).status == 0);
        BOOST_TEST(call(opInsert, 0, m, rec(f, 0), length).data == rec(f, 1));
      }
    }
  }
  restart();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    BOOST_TEST_CONTEXT("after a restart, case " << i) {
      const std::uint32_t c = open(name(i, "top"));
      BOOST_TEST(call(opInsert, 0, c, rec(fields[i], 0), fields[i].bytes + 4).status == 18);
      BOOST_TEST(count(c) == 2u);
    }
  }
}

// A value an update brings raises the counter only once the update is
// stored; a counter that cannot count (one byte) is no key, new or made.
BOOST_AUTO_TEST_CASE(a_refused_update_leaves_the_next_value_where_it_was) {
  // Key 0 counts; key 1, a unique integer behind it; both may change.
  BOOST_REQUIRE(call(opCreate, 0, 0,
                     fileSpecOf(8, {{{1, 4, nubo::keyFlagModifiable, nubo::ft_autoinc}},
                                    {{5, 4, nubo::keyFlagModifiable, nubo::ft_integer}}}),
                     0, uri("u"))
                    .status == 0);
  const std::uint32_t c = open("u");
  auto rec = [](std::int32_t counted, std::int32_t other) { return intKey(counted) + intKey(other); };
  BOOST_TEST(call(opInsert, 0, c, rec(0, 10), 8).data == rec(1, 10));
  BOOST_TEST(call(opInsert, 0, c, rec(0, 20), 8).data == rec(2, 20));
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 8, intKey(1), 4).status == 0);
  BOOST_TEST(call(opUpdate, 0, c, rec(5000, 20), 8).status == 5);  // 20 is taken
  BOOST_TEST(call(opInsert, 0, c, rec(0, 30), 8).data == rec(3, 30));
  BOOST_REQUIRE(call(opGetEqual, 0, c, "", 8, intKey(1), 4).status == 0);
  BOOST_TEST(call(opUpdate, 0, c, rec(5000, 10), 8).status == 0);
  BOOST_TEST(call(opInsert, 0, c, rec(0, 40), 8).data == rec(5001, 40));

  for (const std::uint8_t type : {nubo::ft_autoinc, nubo::ft_autoIncUnsigned}) {
    BOOST_TEST_CONTEXT("type " << int(type)) {
      BOOST_TEST(call(opCreate, 0, 0, fileSpecOf(8, {{{1, 1, 0, type}}}), 0, uri("one")).status == 29);
      const std::string index = fileSpecOf(8, {{{8, 1, 0, type}}}).substr(16);
      BOOST_TEST(call(opCreateIndex, 0, c, index, 0).status == 29);
    }
  }
}

BOOST_AUTO_TEST_CASE(packed_records_get_the_value_in_place) {
  const std::string image = qlm::tests::definitionOf({{nubo::ft_myvarchar, 11}, {nubo::ft_autoinc, 4}},
                                                     {{1, nubo::keyFlagExtendedType}});
  BOOST_REQUIRE(call(opCreate, 1, 0, image, 0, uri("p")).status == 0);
  const std::uint32_t c = open("p");
  const std::string packed = std::string("\x03" "abc", 4) + intKey(0);
  reply r = call(opInsert, 0, c, packed, 8);
  BOOST_TEST(r.data == std::string("\x03" "abc", 4) + intKey(1));
  r = call(opGetEqual, 0, c, "", 64, intKey(1), 4);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data == std::string("\x03" "abc", 4) + intKey(1));
}

BOOST_AUTO_TEST_SUITE_END()
