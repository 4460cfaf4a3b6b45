// What stored data must never become, whatever clients do in between: a
// unique value held twice, an index that misses records, a record id that
// comes round again.

#include <boost/test/unit_test.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "qlm/db/engine/core/storage.h"
#include "qlm/db/protocol/nubo/field_types.h"

using namespace enginetest;
namespace core = qlm::db::engine::core;
namespace nubo = qlm::db::protocol::nubo;

namespace {

// A unique key on the user table's name.
std::string uniqueNameKey() { return fileSpecOf(45, {{{5, 33, 0, nubo::ft_zstring}}}).substr(16); }

struct userTable : engineFixture {
  userTable() {
    BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
    mine = open("user.dat");
    for (int id = 1; id <= 3; ++id)
      BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(id, "n" + std::to_string(id)), 45).status == 0);
    other = engine->openSession();
  }
  // Both sessions go before their engine, and come back with the new one.
  void restart() {
    other.reset();
    engineFixture::restart();
    other = engine->openSession();
  }
  reply theirCall(std::uint16_t op, int keyNumber, std::uint32_t cursor, const std::string& data = "",
                  const std::string& key = "") {
    return callOn(*other, op, keyNumber, cursor, data, 4096, key, 255);
  }
  std::uint32_t theirOpen() { return theirCall(opOpen, 0, 0, "", uri("user.dat") + '\0').cursorId; }
  // Every name, walking the records in physical order.
  std::vector<std::string> names(std::uint32_t cursor) {
    std::vector<std::string> out;
    for (reply r = call(opStepFirst, 0, cursor, "", 45); r.status == 0;
         r = call(opStepNext, 0, cursor, "", 45))
      out.push_back(userName(r.data));
    return out;
  }
  // The records a walk of a key finds.
  std::size_t walk(std::uint32_t cursor, int keyNumber) {
    std::size_t n = 0;
    for (reply r = call(opGetFirst, keyNumber, cursor, "", 45, "", 255); r.status == 0;
         r = call(opGetNext, keyNumber, cursor, "", 45, "", 255))
      ++n;
    return n;
  }
  // How many of the storage's files end in `extension`.
  std::size_t storedFiles(const std::string& extension) const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path() + "/data"))
      n += entry.path().extension() == extension;
    return n;
  }
  std::unique_ptr<core::session> other;
  std::uint32_t mine = 0;
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_integrity, userTable)

// A client that wrote in a transaction and closed the file still stops
// index changes and the file's drop (85) until the transaction ends; then
// the new index holds its record like any other.
BOOST_AUTO_TEST_CASE(indexes_wait_for_transactions_that_wrote_to_the_file) {
  std::uint32_t theirs = theirOpen();
  BOOST_REQUIRE(theirCall(opBegin, 0, 0).status == 0);
  BOOST_REQUIRE(theirCall(opInsert, 0, theirs, userRecord(4, "twin")).status == 0);
  BOOST_REQUIRE(theirCall(opClose, 0, theirs).status == 0);
  BOOST_TEST(call(opCreateIndex, 0, mine, uniqueNameKey(), 0).status == 85);
  BOOST_TEST(call(opDropIndex, 0, mine).status == 85);
  BOOST_REQUIRE(call(opClose, 0, mine).status == 0);
  BOOST_TEST(call(opCreate, -128, 0, "", 0, uri("user.dat")).status == 85);
  mine = open("user.dat");
  BOOST_REQUIRE(theirCall(opEnd, 0, 0).status == 0);
  BOOST_REQUIRE(call(opCreateIndex, 0, mine, uniqueNameKey(), 0).status == 0);
  std::string twin(33, '\0');
  twin.replace(0, 4, "twin");
  BOOST_TEST(userId(call(opGetEqual, 1, mine, "", 45, twin, 33).data) == 4);
  BOOST_TEST(walk(mine, 1) == 4u);
  BOOST_TEST(call(opInsert, 0, mine, userRecord(5, "twin"), 45).status == 5);
}

// A write refused halfway (its first key's entry made, its second key
// refused: a value taken, a key that may not change) leaves none of its
// entries to the next write.
BOOST_AUTO_TEST_CASE(refused_writes_leave_nothing_behind) {
  BOOST_REQUIRE(call(opCreateIndex, 0, mine, uniqueNameKey(), 0).status == 0);
  BOOST_TEST(call(opInsert, 0, mine, userRecord(9, "n1"), 45).status == 5);
  BOOST_TEST(call(opUpdateByKey, 0, mine, userRecord(7, "n9"), 45, intKey(2), 4).status == 10);
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(4, "n4"), 45).status == 0);
  BOOST_TEST(call(opGetEqual, 0, mine, "", 45, intKey(9), 4).status == 4);
  BOOST_TEST(call(opGetEqual, 0, mine, "", 45, intKey(7), 4).status == 4);
  BOOST_TEST(userName(call(opGetEqual, 0, mine, "", 45, intKey(2), 4).data) == "n2");
  BOOST_TEST(walk(mine, 0) == 4u);
  BOOST_TEST(walk(mine, 1) == 4u);
  BOOST_TEST(little32(call(opStat, 0, mine, "", 1920).data, 6) == 4u);
}

// Record ids stop at the largest one instead of coming round to 0 and then
// to the ids of live records: the insert is refused (18) and every record
// stays, across a restart too.
BOOST_AUTO_TEST_CASE(record_ids_never_wrap) {
  session.reset();
  other.reset();
  engine.reset();
  {
    // The file's highest id handed out, as if four thousand million records
    // had come and gone.
    core::storage store(directory.path() + "/data", false, 0);
    std::unique_ptr<rocksdb::Iterator> it(store.db().NewIterator(rocksdb::ReadOptions()));
    it->Seek(std::string(1, core::keyspace::recordTag));
    BOOST_REQUIRE(it->Valid());
    const std::uint32_t file = core::keyspace::readBig32(it->key().data() + 1);
    it.reset();
    BOOST_REQUIRE(store.db()
                      .Merge(store.writeOptions(), core::keyspace::highWaterKey(file),
                             core::keyspace::counterOperand(0xFFFFFFFEu))
                      .ok());
  }
  restart();
  mine = open("user.dat");
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(10, "last"), 45).status == 0);
  BOOST_TEST(little32(call(opGetPosition, 0, mine, "", 4).data) == 0xFFFFFFFFu);
  BOOST_TEST(call(opInsert, 0, mine, userRecord(11, "wrapped"), 45).status == 18);
  BOOST_TEST(call(opBulkInsert, 0, mine, bulkBuffer({userRecord(12, "b")}), 4096).status == 18);
  restart();
  mine = open("user.dat");
  BOOST_TEST(call(opInsert, 0, mine, userRecord(11, "wrapped"), 45).status == 18);
  const std::vector<std::string> expected = {"n1", "n2", "n3", "last"};
  BOOST_TEST(names(mine) == expected, boost::test_tools::per_element());
}

// The id of a deleted record is not handed out again, after a restart
// either (the last record of the file is the case that counts), whether it
// was deleted alone or inserted and deleted in one transaction.
BOOST_AUTO_TEST_CASE(deleted_ids_stay_used_across_a_restart) {
  BOOST_REQUIRE(call(opDeleteByKey, 0, mine, "", 45, intKey(3), 4).status == 0);
  restart();
  mine = open("user.dat");
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(4, "n4"), 45).status == 0);
  BOOST_TEST(little32(call(opGetPosition, 0, mine, "", 4).data) == 4u);

  BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(5, "n5"), 45).status == 0);
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(6, "n6"), 45).status == 0);
  BOOST_REQUIRE(call(opDeleteByKey, 0, mine, "", 45, intKey(6), 4).status == 0);
  BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  restart();
  mine = open("user.dat");
  BOOST_TEST(little32(call(opStat, 0, mine, "", 1920).data, 6) == 4u);
  BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(7, "n7"), 45).status == 0);
  BOOST_TEST(little32(call(opGetPosition, 0, mine, "", 4).data) == 7u);
}

// A database opened and closed again and again (a short program on a
// local path) keeps a bounded number of write-ahead logs: each restart
// finds every record, and the logs of earlier runs are gone rather than
// read again at every open.
BOOST_AUTO_TEST_CASE(restarts_leave_no_pile_of_logs) {
  int id = 3;
  for (int run = 0; run < 6; ++run) {
    for (int i = 0; i < 50; ++i, ++id)
      BOOST_REQUIRE(call(opInsert, 0, mine, userRecord(id + 1, "r" + std::to_string(id + 1)), 45).status == 0);
    restart();
    mine = open("user.dat");
    BOOST_REQUIRE(mine != 0);
  }
  BOOST_TEST(walk(mine, 0) == std::size_t(id));
  BOOST_TEST(storedFiles(".log") <= 2u);
}

// A table emptied in one go: the memtable, now mostly deletions that every
// walk would step over, is written out to a table file without waiting to
// fill up.
BOOST_AUTO_TEST_CASE(a_mass_delete_gets_its_memtable_flushed) {
  const int records = 20000;
  for (int first = 4; first <= records; first += 500) {
    std::vector<std::string> batch;
    for (int id = first; id < first + 500 && id <= records; ++id)
      batch.push_back(userRecord(id, "m" + std::to_string(id)));
    BOOST_REQUIRE(call(opBulkInsert, 0, mine, bulkBuffer(batch), 65000).status == 0);
  }
  BOOST_REQUIRE(storedFiles(".sst") == 0u);
  BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
  for (int id = 1; id <= records; ++id)
    BOOST_REQUIRE(call(opDeleteByKey, 0, mine, "", 45, intKey(id), 4).status == 0);
  BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (storedFiles(".sst") == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  BOOST_TEST(storedFiles(".sst") >= 1u);
  BOOST_TEST(walk(mine, 0) == 0u);
}

// Clients inserting names from a small pool in transactions that they end
// after closing the file, while another keeps replacing the unique key on
// the name by a fresh one (create the new, drop the old): at every moment a
// unique key on the name exists, so no name may ever be stored twice, and
// the last key holds every record.
BOOST_AUTO_TEST_CASE(no_unique_value_twice_under_racing_index_changes) {
  BOOST_REQUIRE(call(opCreateIndex, 0, mine, uniqueNameKey(), 0).status == 0);
  BOOST_REQUIRE(call(opClose, 0, mine).status == 0);
  const int writers = 3, rounds = 150;
  std::atomic<int> running{writers};
  std::atomic<std::int32_t> nextId{100};
  std::vector<std::map<int, int>> unexpected(writers + 1);
  std::vector<std::thread> threads;
  for (int n = 0; n < writers; ++n) {
    threads.emplace_back([&, n] {
      auto s = engine->openSession();
      std::mt19937 random(n + 1);
      auto note = [&](int st, std::initializer_list<int> fine) {
        for (int f : fine)
          if (st == f) return;
        ++unexpected[n][st];
      };
      for (int i = 0; i < rounds; ++i) {
        const std::uint32_t c = callOn(*s, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
        note(c ? 0 : -1, {0});
        note(callOn(*s, opBegin, 0, 0, "", 0, "", 0).status, {0});
        for (int k = 0; k < 2; ++k) {
          const std::string name = "p" + std::to_string(random() % 300);
          note(callOn(*s, opInsert, 0, c, userRecord(nextId++, name), 45, "", 255).status, {0, 5, 84});
        }
        note(callOn(*s, opClose, 0, c, "", 0, "", 0).status, {0});
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        note(callOn(*s, random() % 5 ? opEnd : opAbort, 0, 0, "", 0, "", 0).status, {0});
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      --running;
    });
  }
  threads.emplace_back([&] {
    auto s = engine->openSession();
    int replaced = 0;
    while (running > 0 || replaced < 3) {
      const std::uint32_t c = callOn(*s, opOpen, 0, 0, "", 0, uri("user.dat") + '\0', 255).cursorId;
      const std::int16_t created = callOn(*s, opCreateIndex, 0, c, uniqueNameKey(), 0, "", 0).status;
      if (created != 0 && created != 85) ++unexpected[writers][created];
      // The older of the two keys on the name goes once the new one stands.
      while (created == 0) {
        const std::int16_t dropped = callOn(*s, opDropIndex, 1, c, "", 0, "", 0).status;
        if (dropped == 0) break;
        if (dropped != 85) ++unexpected[writers][1000 + dropped];
        std::this_thread::yield();
      }
      replaced += created == 0;
      callOn(*s, opClose, 0, c, "", 0, "", 0);
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  for (int n = 0; n <= writers; ++n) {
    BOOST_TEST_CONTEXT("client " << n) {
      BOOST_TEST(unexpected[n].empty());
      if (!unexpected[n].empty()) BOOST_TEST(unexpected[n].begin()->first == 0);
    }
  }
  restart();
  mine = open("user.dat");
  std::vector<std::string> all = names(mine);
  std::map<std::string, int> seen;
  for (const auto& name : all) ++seen[name];
  int twice = 0;
  for (const auto& one : seen) twice += one.second > 1;
  BOOST_TEST(twice == 0);
  BOOST_TEST(walk(mine, 1) == all.size());
  BOOST_TEST(call(opGetFirst, 2, mine, "", 45, "", 255).status == 6);
}

BOOST_AUTO_TEST_SUITE_END()
