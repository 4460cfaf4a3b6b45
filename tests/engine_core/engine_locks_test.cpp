#include <boost/test/unit_test.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine_fixture.h"

using namespace enginetest;
namespace core = qlm::db::engine::core;

namespace {

// Two clients on the user table, ids 1 to 10.
struct twoClients : engineFixture {
  twoClients() {
    mine = createUserFile();
    BOOST_REQUIRE(mine != 0);
    for (int id = 1; id <= 10; ++id)
      BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(id, std::to_string(id)), 45).status == 0);
    other = engine->openSession();
    theirs = theirCall(opOpen, 0, "", uri("user.dat") + '\0').cursorId;
    BOOST_REQUIRE(theirs != 0);
  }
  reply theirCall(std::uint16_t op, int keyNumber, const std::string& data = "",
                  const std::string& key = "") {
    return callOn(*other, op, keyNumber, op == opOpen ? 0 : theirs, data, 4096, key, 255);
  }
  reply mineFirst(std::uint16_t bias = 0) { return call(opGetFirst + bias, 0, mine, "", 45, "", 255); }
  reply theirFirst(std::uint16_t bias = 0) { return theirCall(opGetFirst + bias, 0); }
  std::unique_ptr<core::session> other;
  std::uint32_t mine = 0, theirs = 0;
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_locks, twoClients)

// A snapshot reads the database as it was when it began, takes no lock and
// stops nobody.
BOOST_AUTO_TEST_CASE(snapshot_reads_are_repeatable) {
  BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
  const std::string first = mineFirst(400).data;
  BOOST_REQUIRE(theirFirst().status == 0);
  BOOST_TEST(theirCall(opUpdate, 0, userRecord(1, "changed")).status == 0);
  BOOST_TEST(mineFirst().data == first);
  BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
  BOOST_TEST(userName(mineFirst().data) == "changed");
}

// The four phases of a transaction holding locks against another client,
// who reads once outside and once inside a transaction of its own.
BOOST_AUTO_TEST_CASE(transaction_locks_by_bias) {
  struct phase {
    std::uint16_t bias;
    const char* update;  // null: read only
    std::int16_t expected;
  };
  const phase phases[] = {{200, nullptr, 0}, {400, nullptr, 84}, {200, "ABC", 84}};
  for (const phase& p : phases) {
    BOOST_TEST_CONTEXT("bias " << p.bias << (p.update ? " with update" : "")) {
      BOOST_REQUIRE(call(opBegin + p.bias, 0, 0).status == 0);
      BOOST_REQUIRE(mineFirst().status == 0);
      if (p.update) BOOST_TEST(call(opUpdate, 0, mine, userRecord(1, p.update), 45).status == 0);
      BOOST_REQUIRE(call(opGetNext, 0, mine, "", 45, "", 255).status == 0);
      BOOST_TEST(theirFirst().status == p.expected);
      BOOST_REQUIRE(theirCall(opBegin + 1700, 0).status == 0);
      BOOST_TEST(theirFirst().status == p.expected);
      // Nor may the other client write it.
      if (p.expected) BOOST_TEST(theirCall(opDeleteByKey, 0, "", intKey(1)).status == 84);
      BOOST_TEST(theirCall(opEnd, 0).status == 0);
      BOOST_TEST(call(opEnd, 0, 0).status == 0);
      BOOST_TEST(theirFirst().status == 0);
    }
  }
  BOOST_REQUIRE(call(opBegin + 200, 0, 0).status == 0);
  BOOST_REQUIRE(mineFirst().status == 0);
  BOOST_TEST(call(opUpdate, 0, mine, userRecord(1, "EFG"), 45).status == 0);
  BOOST_REQUIRE(call(opGetNext, 0, mine, "", 45, "", 255).status == 0);
  BOOST_TEST(call(opAbort, 0, 0).status == 0);
  reply r = theirFirst();
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userName(r.data) == "ABC");
}

BOOST_AUTO_TEST_CASE(read_biases_outside_transactions) {
  // Single: the lock follows the current record.
  BOOST_REQUIRE(mineFirst(200).status == 0);
  BOOST_TEST(theirFirst().status == 84);
  BOOST_REQUIRE(call(opGetNext + 200, 0, mine, "", 45, "", 255).status == 0);
  BOOST_TEST(theirFirst().status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(2)).status == 84);
  BOOST_TEST(call(opUnlock, 0, mine).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(2)).status == 0);
  // An update releases the single lock it was read with.
  BOOST_REQUIRE(call(opGetEqual + 100, 0, mine, "", 45, intKey(3), 4).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(3)).status == 84);
  BOOST_TEST(call(opUpdate, 0, mine, userRecord(3, "x"), 45).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(3)).status == 0);
  // Multiple: every record read stays locked until unlocked.
  BOOST_REQUIRE(mineFirst(400).status == 0);
  BOOST_REQUIRE(call(opGetNext + 400, 0, mine, "", 45, "", 255).status == 0);
  const std::string second = call(opGetPosition, 0, mine, "", 4).data;
  BOOST_TEST(theirFirst().status == 84);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(2)).status == 84);
  BOOST_TEST(call(opUnlock, -1, mine, second, 4).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(2)).status == 0);
  BOOST_TEST(theirFirst().status == 84);
  BOOST_TEST(call(opUnlock, -2, mine).status == 0);
  BOOST_TEST(theirFirst().status == 0);
  // Locks held by the other client stop this one's writes too.
  BOOST_REQUIRE(theirFirst(200).status == 0);
  BOOST_REQUIRE(mineFirst().status == 84);
  BOOST_TEST(call(opDeleteByKey, 0, mine, "", 45, intKey(1), 4).status == 84);
  // A client's locks end with it.
  other.reset();
  BOOST_TEST(mineFirst().status == 0);
}

// A writer in a tight loop against a reader that locks the record, reads it
// and updates it: the lock is taken before the read and the writer's lock
// before its write, so the reader's update never meets a changed image (80),
// outside a transaction (bias 100) or inside one (bias 400). The reader
// goes on past its 1,500 rounds until it has won the lock and updated at
// least once: on a loaded machine the writer may hold the lock at every one
// of them.
BOOST_AUTO_TEST_CASE(a_locked_read_never_sees_a_write_land_after_it) {
  for (const bool inTransaction : {false, true}) {
    BOOST_TEST_CONTEXT((inTransaction ? "in a transaction" : "single lock")) {
      std::atomic<bool> done{false};
      std::thread writer([&] {
        for (int i = 0; !done; ++i) theirCall(opUpdateByKey, 0, userRecord(1, "w" + std::to_string(i)), intKey(1));
      });
      int updated = 0, conflicts = 0;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a hang guard
      for (int i = 0; i < 1500 || (updated == 0 && std::chrono::steady_clock::now() < giveUp); ++i) {
        if (inTransaction) BOOST_REQUIRE(call(opBegin + 400, 0, 0).status == 0);
        const std::uint16_t bias = inTransaction ? 0 : 100;
        if (call(opGetEqual + bias, 0, mine, "", 45, intKey(1), 4).status == 0) {
          const std::int16_t s = call(opUpdate, 0, mine, userRecord(1, "reader"), 45).status;
          updated += s == 0;
          conflicts += s == 80;
        }
        if (inTransaction) BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
        else call(opUnlock, 0, mine);
      }
      done = true;
      writer.join();
      BOOST_TEST(conflicts == 0);
      BOOST_TEST(updated > 0);
    }
  }
}

// A read without a lock bias, outside a transaction, reads the last
// committed image whatever another client is writing at that moment: the
// lock a write holds while it is under way keeps writers apart, not
// readers. Each way of reading one record is tried.
BOOST_AUTO_TEST_CASE(plain_reads_never_meet_a_write_in_progress) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) theirCall(opUpdateByKey, 0, userRecord(1, "w" + std::to_string(i % 7)), intKey(1));
  });
  const std::string firstRecord = little32(1);
  int refused = 0, read = 0;
  for (int i = 0; i < 2000; ++i) {
    for (const reply& r : {call(opGetEqual, 0, mine, "", 45, intKey(1), 4), mineFirst(),
                           call(opStepFirst, 0, mine, "", 45),
                           call(opGetDirect, 0, mine, firstRecord, 45, "", 255)}) {
      refused += r.status == 84;
      read += r.status == 0;
    }
  }
  done = true;
  writer.join();
  BOOST_TEST(refused == 0);
  BOOST_TEST(read > 0);
}

// An update or delete from the image of a record that another client has
// deleted since is stale like any other: 80, or 84 while the other client
// still holds the record in its transaction.
BOOST_AUTO_TEST_CASE(writes_on_a_record_deleted_since_it_was_read_are_stale) {
  std::int32_t id = 2;
  for (const bool remove : {true, false}) {
    for (const bool held : {false, true}) {
      BOOST_TEST_CONTEXT((remove ? "delete" : "update") << (held ? ", held" : "")) {
        BOOST_REQUIRE(call(opGetEqual, 0, mine, "", 45, intKey(id), 4).status == 0);
        if (held) BOOST_REQUIRE(theirCall(opBegin + 1700, 0).status == 0);
        BOOST_REQUIRE(theirCall(opDeleteByKey, 0, "", intKey(id)).status == 0);
        auto write = [&] {
          return (remove ? call(opDelete, 0, mine) : call(opUpdate, 0, mine, userRecord(id, "late"), 45)).status;
        };
        BOOST_TEST(write() == (held ? 84 : 80));
        if (held) {
          BOOST_REQUIRE(theirCall(opEnd, 0).status == 0);
          BOOST_TEST(write() == 80);
        }
        ++id;
      }
    }
  }
}

// Records a transaction inserts, one by one or in bulk, are out of every
// other client's reach until it commits: no read finds them, their key
// values are held (84); once committed they are anybody's at once, and an
// abort leaves nothing of them.
BOOST_AUTO_TEST_CASE(records_inserted_in_a_transaction_are_nobody_elses_until_it_ends) {
  std::int32_t id = 100;
  for (const bool bulk : {false, true}) {
    for (const bool commit : {true, false}) {
      BOOST_TEST_CONTEXT((bulk ? "bulk insert, " : "insert, ") << (commit ? "commit" : "abort")) {
        BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
        const std::string record = userRecord(id, "new");
        BOOST_REQUIRE((bulk ? call(opBulkInsert, 0, mine, bulkBuffer({record}), 4096)
                            : call(opInsert, 0, mine, record, 45))
                          .status == 0);
        const std::string position = call(opGetPosition, 0, mine, "", 4).data;
        BOOST_TEST(theirCall(opGetDirect, 0, position).status == 43);
        BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(id)).status == 4);
        BOOST_TEST(theirCall(opGetLast, 0).status == 0);
        BOOST_TEST(userId(theirCall(opGetLast, 0).data) != id);
        BOOST_TEST(theirCall(opDeleteByKey, 0, "", intKey(id)).status == 4);
        BOOST_TEST(theirCall(opInsert, 0, userRecord(id, "theirs")).status == 84);
        BOOST_REQUIRE(call(commit ? opEnd : opAbort, 0, 0).status == 0);
        const reply found = theirCall(opGetDirect, 0, position);
        BOOST_TEST(found.status == (commit ? 0 : 43));
        if (commit) {
          BOOST_TEST(found.data == record);
          BOOST_TEST(theirCall(opUpdate, 0, userRecord(id, "theirs")).status == 0);
        } else {
          BOOST_TEST(theirCall(opInsert, 0, userRecord(id, "theirs")).status == 0);
        }
        ++id;
      }
    }
  }
}

// An extended read moves the current record and so ends the single-record
// lock on the record it left.
BOOST_AUTO_TEST_CASE(an_extended_read_ends_the_single_lock_it_moves_from) {
  BOOST_REQUIRE(call(opGetEqual + 200, 0, mine, "", 45, intKey(1), 4).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(1)).status == 84);
  // "EG", no reject limit, no terms, 3 rows, no fields: bookmarks only.
  const std::string threeRows("\x0c\x00" "EG" "\x00\x00" "\x00\x00" "\x03\x00" "\x00\x00", 12);
  BOOST_REQUIRE(call(36, 0, mine, threeRows, 4096, "", 255).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(1)).status == 0);
}

// Multiple-record locks belong to the cursor that took them: closing
// another cursor of the same session on the same file keeps them.
BOOST_AUTO_TEST_CASE(closing_a_cursor_keeps_the_locks_of_the_others) {
  const std::uint32_t second = open("user.dat");
  BOOST_REQUIRE(call(opGetEqual + 400, 0, second, "", 45, intKey(4), 4).status == 0);
  BOOST_REQUIRE(call(opGetEqual + 400, 0, mine, "", 45, intKey(5), 4).status == 0);
  BOOST_REQUIRE(call(opClose, 0, mine).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(5)).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(4)).status == 84);
  BOOST_REQUIRE(call(opClose, 0, second).status == 0);
  BOOST_TEST(theirCall(opGetEqual, 0, "", intKey(4)).status == 0);
}

// An aborted transaction leaves the cursor able to update the record it
// had read: the version it wrote is gone with it.
BOOST_AUTO_TEST_CASE(an_abort_leaves_the_cursor_usable) {
  BOOST_REQUIRE(call(opGetEqual, 0, mine, "", 45, intKey(2), 4).status == 0);
  BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
  BOOST_REQUIRE(call(opUpdate, 0, mine, userRecord(2, "aborted"), 45).status == 0);
  BOOST_REQUIRE(call(opAbort, 0, 0).status == 0);
  BOOST_TEST(call(opUpdate, 0, mine, userRecord(2, "kept"), 45).status == 0);
  BOOST_TEST(userName(call(opGetEqual, 0, mine, "", 45, intKey(2), 4).data) == "kept");
  // A record the transaction inserted is no current record after the abort.
  BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(77, "gone"), 45).status == 0);
  BOOST_REQUIRE(call(opAbort, 0, 0).status == 0);
  BOOST_TEST(call(opUpdate, 0, mine, userRecord(77, "x"), 45).status == 8);
}

// A record read through a key carries that key's value, even while
// another client moves the record from one value to another: the entry
// and the record are read at different moments, so the read checks them
// against each other.
BOOST_AUTO_TEST_CASE(a_read_by_key_returns_a_record_with_that_key) {
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; !done; ++i) {
      theirCall(opUpdateByKey, 0, userRecord(1000, "moved"), intKey(1));
      theirCall(opUpdateByKey, 0, userRecord(1, "back"), intKey(1000));
    }
  });
  int wrong = 0, found = 0;
  for (int i = 0; i < 20000; ++i) {
    const reply r = call(opGetEqual, 0, mine, "", 45, intKey(1), 4);
    if (r.status != 0) continue;
    ++found;
    wrong += userId(r.data) != 1;
  }
  done = true;
  mover.join();
  BOOST_TEST(wrong == 0);
  BOOST_TEST(found > 0);
}

// Records are counted before anyone can read them: a client never counts
// fewer records than it has just read, while four others insert.
BOOST_AUTO_TEST_CASE(counts_are_never_behind_the_records) {
  const int writers = 4, each = 1500;
  std::atomic<int> running{writers};
  std::vector<std::thread> threads;
  for (int n = 0; n < writers; ++n) {
    threads.emplace_back([&, n] {
      auto s = engine->openSession();
      const std::uint32_t c = callOn(*s, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
      for (int i = 0; i < each; ++i)
        callOn(*s, opInsert, 0, c, userRecord(100 + i * writers + n, "c"), 45, "", 255);
      --running;
    });
  }
  int behind = 0;
  while (running > 0) {
    std::uint32_t walked = 0;
    for (reply r = call(opStepFirst, 0, mine, "", 45); r.status == 0; r = call(opStepNext, 0, mine, "", 45))
      ++walked;
    behind += little32(call(opStat, 0, mine, "", 1920).data, 6) < walked;
  }
  for (auto& t : threads) t.join();
  BOOST_TEST(behind == 0);
}

BOOST_AUTO_TEST_SUITE_END()
