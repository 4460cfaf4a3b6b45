// One file used by a transaction, a snapshot or several clients at once:
// reads from the first record after the transaction's own writes, counts as
// of a snapshot, auto-increment values taken side by side, and changes of
// keys and owner names refused at once while others use the file.

#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "side_by_side_inserts.h"
#include "qlm/db/protocol/nubo/field_types.h"

using namespace enginetest;
namespace core = qlm::db::engine::core;
namespace nubo = qlm::db::protocol::nubo;

namespace {

constexpr int physical = -1;

// The user record with key 0 on the id (unique) and key 1 on the name
// (duplicates).
struct namedTable : engineFixture {
  namedTable() {
    const std::string spec = fileSpecOf(
        45, {{{1, 4, nubo::keyFlagModifiable, nubo::ft_integer}},
             {{5, 33, nubo::keyFlagDuplicates | nubo::keyFlagModifiable, nubo::ft_zstring}}});
    BOOST_REQUIRE(call(opCreate, 0, 0, spec, 0, uri("n.dat")).status == 0);
    cursor = open("n.dat");
    BOOST_REQUIRE(cursor != 0);
  }
  reply read(std::uint16_t op, int keyNumber, const std::string& data = "") {
    return call(op, keyNumber, cursor, data, 45, "", 255);
  }
  std::uint32_t count() { return little32(call(opStat, 0, cursor, "", 1920).data, 6); }
  std::uint32_t cursor = 0;
};

// A session of another client on its own cursor of a file.
struct otherClient {
  otherClient(engineFixture& f, const std::string& file)
      : fixture(f), session(f.engine->openSession()) {
    cursor = f.callOn(*session, opOpen, 0, 0, "", 0, uri(file) + '\0', 255).cursorId;
    BOOST_REQUIRE(cursor != 0);
  }
  reply call(std::uint16_t op, int keyNumber, const std::string& data = "",
             const std::string& key = "") {
    const bool whole = op % 100 >= opBegin && op % 100 <= opAbort;
    return fixture.callOn(*session, op, keyNumber, whole ? 0 : cursor, data, 4096, key, 255);
  }
  engineFixture& fixture;
  std::unique_ptr<core::session> session;
  std::uint32_t cursor = 0;
};

std::string autoRecord(std::int32_t n) { return intKey(n) + "data"; }

std::int32_t autoValue(const reply& r) {
  return r.data.size() >= 4 ? static_cast<std::int32_t>(little32(r.data)) : -1;
}

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_shared_use, namedTable)

// Whatever the transaction wrote first (an entry of another key, a record
// before the walked range), reads from the first record of a key or of the
// file find the committed records around it.
BOOST_AUTO_TEST_CASE(reads_from_the_first_record_inside_a_transaction) {
  const char* names[] = {"e", "d", "c", "b", "a"};
  for (std::int32_t id = 1; id <= 5; ++id)
    BOOST_REQUIRE(call(opInsert, 0, cursor, userRecord(id, names[id - 1]), 45).status == 0);
  struct firstWrite {
    const char* what;
    std::uint16_t op;
    std::string record;
  };
  const firstWrite writes[] = {{"insert", opInsert, userRecord(9, "m")},
                               {"update", opUpdate, userRecord(3, "cc")}};
  for (const firstWrite& w : writes) {
    BOOST_TEST_CONTEXT(w.what) {
      BOOST_REQUIRE(call(opBegin, 0, 0).status == 0);
      BOOST_REQUIRE(call(opGetEqual, 0, cursor, "", 45, intKey(3), 4).status == 0);
      BOOST_REQUIRE(call(w.op, 0, cursor, w.record, 45).status == 0);
      reply r = read(opGetFirst, 1);
      BOOST_TEST(r.status == 0);
      BOOST_TEST(userName(r.data) == "a");
      r = read(opStepFirst, 0);
      BOOST_TEST(r.status == 0);
      BOOST_TEST(userId(r.data) == 1);
      r = read(opByPercentage, 1, little32(0));
      BOOST_TEST(r.status == 0);
      BOOST_TEST(userName(r.data) == "a");
      r = read(opByPercentage, physical, little32(0));
      BOOST_TEST(r.status == 0);
      BOOST_TEST(userId(r.data) == 1);
      // The last record of key 1 lies at 100 %, the first of the file at 0.
      BOOST_REQUIRE(read(opGetLast, 1).status == 0);
      r = call(opFindPercentage, 1, cursor, "", 4);
      BOOST_TEST(r.status == 0);
      BOOST_TEST(little32(r.data) == 10000u);
      r = call(opFindPercentage, physical, cursor, little32(5), 4);
      BOOST_TEST(r.status == 0);
      BOOST_TEST(little32(r.data) > 0u);
      BOOST_REQUIRE(call(opAbort, 0, 0).status == 0);
    }
  }
}

// The count read in a snapshot is the number of records the snapshot reads.
BOOST_AUTO_TEST_CASE(a_snapshot_counts_as_of_its_beginning) {
  for (std::int32_t id = 1; id <= 3; ++id)
    BOOST_REQUIRE(call(opInsert, 0, cursor, userRecord(id, "old"), 45).status == 0);
  BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
  otherClient writer(*this, "n.dat");
  for (std::int32_t id = 10; id < 15; ++id)
    BOOST_REQUIRE(writer.call(opInsert, 0, userRecord(id, "new")).status == 0);
  BOOST_REQUIRE(writer.call(opGetEqual, 0, "", intKey(1)).status == 0);
  BOOST_REQUIRE(writer.call(opDelete, 0).status == 0);
  std::uint32_t readable = 0;
  for (reply r = read(opStepFirst, 0); r.status == 0; r = read(opStepNext, 0)) ++readable;
  BOOST_TEST(readable == 3u);
  BOOST_TEST(count() == 3u);
  BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
  BOOST_TEST(count() == 7u);
}

// Auto-increment inserts of several clients each get a value of their own
// at once, also beside a transaction that holds one; values the program
// stores raise the counter, and a restart goes on after the highest stored.
BOOST_AUTO_TEST_CASE(auto_increment_values_are_taken_side_by_side) {
  BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(8, {{{1, 4, 0, nubo::ft_autoinc}}}), 0, uri("a")).status == 0);
  const std::uint32_t c = open("a");
  {
    otherClient holder(*this, "a");  // gone before the engine restarts
    BOOST_REQUIRE(holder.call(opBegin, 0).status == 0);
    const reply held = holder.call(opInsert, 0, autoRecord(0));
    BOOST_REQUIRE(held.status == 0);
    const reply r = call(opInsert, 0, c, autoRecord(0), 8);
    BOOST_TEST(r.status == 0);
    BOOST_TEST(autoValue(r) != autoValue(held));
    BOOST_REQUIRE(holder.call(opAbort, 0).status == 0);
  }

  constexpr int clients = 8, each = 150;
  std::set<std::int32_t> distinct;
  {
    std::vector<std::unique_ptr<otherClient>> others;
    for (int i = 0; i < clients; ++i) others.push_back(std::make_unique<otherClient>(*this, "a"));
    auto insertAll = [&](int i, std::vector<std::int32_t>& values) {
      int refused = 0;
      for (int k = 0; k < each; ++k) {
        const bool inTransaction = i % 2 == 1;
        if (inTransaction) others[i]->call(opBegin + 1000, 0);
        const reply own = others[i]->call(opInsert, 0, autoRecord(0));
        if (own.status != 0) ++refused;
        else values.push_back(autoValue(own));
        if (inTransaction) others[i]->call(opEnd, 0);
      }
      return refused;
    };
    distinct = qlm::tests::insertSideBySide(clients, each, insertAll);
  }
  BOOST_REQUIRE(!distinct.empty());
  const std::int32_t highest = *distinct.rbegin();

  BOOST_REQUIRE(call(opInsert, 0, c, autoRecord(highest + 100), 8).status == 0);
  BOOST_TEST(autoValue(call(opInsert, 0, c, autoRecord(0), 8)) == highest + 101);
  restart();
  const std::uint32_t again = open("a");
  BOOST_TEST(autoValue(call(opInsert, 0, again, autoRecord(0), 8)) == highest + 102);
}

// A refusal from a change of the file's keys or owner name never waits for
// the lock that the reads of other clients take. Six clients read without a
// pause until the changes have been refused, or until they have made `cap`
// reads: a change that waits for a moment without readers sees them all go
// by. Once the others have gone, the same changes go through.
BOOST_AUTO_TEST_CASE(schema_changes_are_refused_at_once_beside_readers) {
  for (std::int32_t id = 1; id <= 50; ++id)
    BOOST_REQUIRE(call(opInsert, 0, cursor, userRecord(id, "r"), 45).status == 0);
  const std::string spec = fileSpecOf(45, {{{38, 4, nubo::keyFlagDuplicates, nubo::ft_integer}}}).substr(16);
  const std::string owner = std::string("QMZWRTK") + '\0';
  const std::vector<std::pair<const char*, std::function<reply()>>> changes = {
      {"create index", [&] { return call(opCreateIndex, 0, cursor, spec, 0); }},
      {"drop index", [&] { return call(opDropIndex, 2, cursor); }},
      {"set owner", [&] { return call(opSetOwner, 0, cursor, owner, 8, owner); }},
      {"clear owner", [&] { return call(opClearOwner, 0, cursor); }},
  };
  constexpr int readers = 6;
  constexpr std::uint64_t cap = 1000000;
  std::uint64_t meanwhile = 0;
  {
    std::vector<std::unique_ptr<otherClient>> others;
    for (int i = 0; i < readers; ++i) others.push_back(std::make_unique<otherClient>(*this, "n.dat"));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&, i] {
        while (!stop && reads < cap) {
          others[i]->call(opGetEqual, 0, "", intKey(1 + static_cast<std::int32_t>(reads % 50)));
          ++reads;
        }
      });
    }
    while (reads < 1000) std::this_thread::yield();
    const std::uint64_t before = reads;
    for (int attempt = 0; attempt < 5; ++attempt)
      for (const auto& change : changes)
        BOOST_TEST_CONTEXT(change.first) { BOOST_TEST(change.second().status == 85); }
    meanwhile = reads - before;
    stop = true;
    for (auto& t : threads) t.join();
  }
  BOOST_TEST_MESSAGE(meanwhile << " reads while the changes were refused");
  BOOST_TEST(meanwhile < cap / 10);
  for (const auto& change : changes)
    BOOST_TEST_CONTEXT(change.first) { BOOST_TEST(change.second().status == 0); }
}

BOOST_AUTO_TEST_SUITE_END()
