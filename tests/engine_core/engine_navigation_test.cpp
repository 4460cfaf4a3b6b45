/*
 * Checks positioning over a table of 20002 records: by key, by percentage, by bookmark and in
 * physical order. Boost builds the fixture anew for each case, so the case that deletes everything
 * does not affect the others. Within a case the calls share one cursor, and relative reads,
 * bookmarks and deletes depend on where the call before them left it, so their order matters.
 */
#include <boost/test/unit_test.hpp>

#include <cstdlib>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

// The user table with ids 1 to 20002, id 1 named "velmar", the others named
// by their id, written as the check program writes them: one record, then
// bulk batches of what fits in 64535 bytes, inside a transaction.
struct twentyThousand : engineFixture {
  twentyThousand() {
    BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
    c = open("user.dat");
    BOOST_REQUIRE(call(opInsert, 0, c, userRecord(1, "velmar"), 45).status == 0);
    BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
    std::vector<std::string> batch;
    std::size_t used = 2;
    auto send = [&] {
      const std::string buffer = bulkBuffer(batch);
      const reply r = call(opBulkInsert, 0, c, buffer, static_cast<std::uint32_t>(buffer.size()));
      BOOST_REQUIRE(r.status == 0);
      BOOST_REQUIRE(r.data.size() == 2u);
      batch.clear();
      used = 2;
    };
    for (int id = 2; id <= 20002; ++id) {
      // Each record takes 47 bytes, its 45 plus 2, on top of the 2 that `used` starts from. 1373
      // records make 2 + 1373 * 47 = 64533, and one more would pass 64535, so the batch goes out
      // first.
      if (used + 47 > 64535) send();
      batch.push_back(userRecord(id, std::to_string(id)));
      used += 47;
    }
    // The loop sends only when the next record does not fit, so the last 779 of the 20001 records
    // are still waiting here.
    send();
    BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  }
  reply seek(std::int32_t id) { return call(opGetEqual, 0, c, "", 45, intKey(id), 4); }
  // Relative reads such as opGetNext are called without an id and start from the cursor's
  // position.
  reply read(std::uint16_t op, std::int32_t id = 0) {
    return call(op, 0, c, "", 45, intKey(id), 1023);
  }
  std::uint32_t c = 0;
};

}  // namespace

BOOST_FIXTURE_TEST_SUITE(engine_navigation, twentyThousand)

BOOST_AUTO_TEST_CASE(counts_are_exact) {
  BOOST_TEST(little32(call(opStat, 1, c, "", 1920).data, 6) == 20002u);
  BOOST_TEST(little32(call(opStat, 0, c, "", 1920).data, 6) == 20002u);
}

BOOST_AUTO_TEST_CASE(keyed_reads_around_fourteen_and_fifteen_thousand) {
  BOOST_TEST(userId(read(opGetGreaterOrEqual, 15000).data) == 15000);
  BOOST_TEST(userId(read(opGetNext).data) == 15001);
  BOOST_TEST(userId(read(opGetGreater, 14000).data) == 14001);
  BOOST_TEST(userId(read(opGetPrevious).data) == 14000);
  BOOST_TEST(userId(read(opGetLessOrEqual, 15000).data) == 15000);
  BOOST_TEST(userId(read(opGetNext).data) == 15001);
  BOOST_TEST(userId(read(opGetLess, 14000).data) == 13999);
  BOOST_TEST(userId(read(opGetPrevious).data) == 13998);
  reply first = read(opGetFirst);
  BOOST_TEST(userName(first.data) == "velmar");
  // Status 9 is the answer past either end, for relative reads and for bounds with nothing beyond
  // them.
  BOOST_TEST(read(opGetPrevious).status == 9);
  BOOST_TEST(userId(read(opGetLast).data) == 20002);
  BOOST_TEST(read(opGetNext).status == 9);
  BOOST_TEST(read(opGetGreater, 20002).status == 9);
  BOOST_TEST(read(opGetLess, 1).status == 9);
  BOOST_TEST(read(opGetLess, -5).status == 9);
  BOOST_TEST(userId(read(opGetGreater, -5).data) == 1);
}

BOOST_AUTO_TEST_CASE(walks_in_both_directions) {
  BOOST_REQUIRE(call(opBeginSnapshot, 0, 0).status == 0);
  bool all = true;
  for (int i = 2; i < 20002 && all; ++i) all = userId(seek(i).data) == i;
  BOOST_TEST(all);
  // The upward loop ends at 20001, so the first step back must give 20000.
  BOOST_REQUIRE(userId(seek(20001).data) == 20001);
  for (int i = 20000; i > 1 && all; --i) all = userId(read(opGetPrevious).data) == i;
  BOOST_TEST(all);
  // Id 1 is left out of the loop and recognised by its name, the only one that is not its id.
  BOOST_TEST(userName(read(opGetPrevious).data) == "velmar");
  BOOST_REQUIRE(call(opEndSnapshot, 0, 0).status == 0);
}

BOOST_AUTO_TEST_CASE(percentages) {
  BOOST_REQUIRE(seek(10001).status == 0);
  reply p = call(opFindPercentage, 0, c, "", 4);
  BOOST_REQUIRE(p.status == 0);
  // Percentages run from 0 to 10000. Id 10001 is about halfway, so 5000 is expected, and anything
  // from 3801 to 6199 passes: the position is an estimate.
  BOOST_TEST(std::abs(5000 - int(little32(p.data))) < 1200);
  reply r = call(opByPercentage, 0, c, little32(5000), 45);
  BOOST_REQUIRE(r.status == 0);
  BOOST_TEST(std::abs(10001 - userId(r.data)) < 3000);
  BOOST_TEST(userId(call(opByPercentage, 0, c, little32(0), 45).data) == 1);
  BOOST_TEST(userId(call(opByPercentage, 0, c, little32(10000), 45).data) == 20002);
  // A value above 10000 lands on the last record instead of failing.
  BOOST_TEST(userId(call(opByPercentage, 0, c, little32(12000), 45).data) == 20002);
  // In physical order, by bookmark.
  BOOST_REQUIRE(seek(20002).status == 0);
  const std::string last = call(opGetPosition, 0, c, "", 4).data;
  // Key number -1 selects physical order, with the bookmark passed as data. Records were inserted
  // by ascending id, so 20002 is also last here.
  BOOST_TEST(little32(call(opFindPercentage, -1, c, last, 4).data) == 10000u);
  BOOST_TEST(userId(call(opByPercentage, -1, c, little32(0), 45).data) == 1);
}

BOOST_AUTO_TEST_CASE(bookmarks_bring_back_a_record) {
  BOOST_REQUIRE(userId(read(opGetLessOrEqual, 15000).data) == 15000);
  // The bookmark belongs to the current record, so it is taken before the reads below move away.
  const reply mark = call(opGetPosition, 0, c, "", 4);
  BOOST_REQUIRE(mark.status == 0);
  BOOST_TEST(userId(read(opGetLess, 14000).data) == 13999);
  BOOST_TEST(userId(read(opGetPrevious).data) == 13998);
  reply r = call(opGetDirect, 0, c, mark.data, 45);
  BOOST_TEST(userId(r.data) == 15000);
  // The key position is taken up again from the record.
  BOOST_TEST(userId(read(opGetNext).data) == 15001);
}

// Deleting every record while stepping through the file in physical order,
// inside one transaction, as the delete check does.
BOOST_AUTO_TEST_CASE(steps_and_deletes_in_physical_order) {
  BOOST_REQUIRE(seek(15001).status == 0);
  BOOST_REQUIRE(call(opDelete, 0, c).status == 0);
  // With 15001 and 8 gone, 20000 records remain, the number the loop below must delete.
  BOOST_REQUIRE(call(opDeleteByKey, 0, c, "", 45, intKey(8), 4).status == 0);
  BOOST_TEST(userId(call(opStepLast, 0, c, "", 45).data) == 20002);
  BOOST_TEST(call(opStepNext, 0, c, "", 45).status == 9);
  // The step that failed with 9 left the position on 20002, so the previous record is 20001.
  BOOST_TEST(userId(call(opStepPrevious, 0, c, "", 45).data) == 20001);
  BOOST_REQUIRE(call(opBegin + 1700, 0, 0).status == 0);
  int deleted = 0;
  reply r = call(opStepFirst, 0, c, "", 45);
  while (r.status == 0) {
    if (call(opDelete, 0, c).status == 0) ++deleted;
    // Stepping on has to work from the place of the record just deleted.
    r = call(opStepNext, 0, c, "", 45);
  }
  BOOST_TEST(r.status == 9);
  BOOST_TEST(deleted == 20000);
  BOOST_REQUIRE(call(opEnd, 0, 0).status == 0);
  BOOST_TEST(little32(call(opStat, 0, c, "", 1920).data, 6) == 0u);
  BOOST_TEST(call(opGetFirst, 0, c, "", 45, "", 4).status == 9);
}

BOOST_AUTO_TEST_SUITE_END()
