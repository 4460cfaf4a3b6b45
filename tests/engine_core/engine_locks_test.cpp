#include <boost/test/unit_test.hpp>

#include "engine_fixture.h"

using namespace enginetest;
namespace core = qlm::db::engine::core;

namespace {

// Two clients on the user table, ids 1 to 10.
struct twoClients : engineFixture {
  twoClients() {
    BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
    mine = open("user.dat");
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

BOOST_AUTO_TEST_SUITE_END()
