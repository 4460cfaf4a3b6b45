// A filtered read whose blob values are more than one reply can carry:
// 1,300 records with 60 KB values (78 MB) read inside a transaction. Every
// value arrives, and the transaction commits. On a server, in the wide
// build (the narrow one and local directories read the same bytes the same
// way; one run of 78 MB is enough for a shared machine).

#define BOOST_TEST_MODULE filter_blob_volume_server
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>

#include "schema_helpers.h"

namespace nubo = qlm::db::protocol::nubo;
using namespace qlm::tests;

namespace {

enum { fId, fValue };
constexpr int records = 1300;
constexpr std::size_t valueSize = 60000;

// The value of record `id`: its id in the first bytes, then a pattern.
std::string valueOf(int id) {
  std::string v(valueSize, static_cast<char>('a' + id % 26));
  std::memcpy(&v[0], &id, sizeof id);
  return v;
}

boost::test_tools::assertion_result onServerInTheWideBuild(boost::unit_test::test_unit_id) {
  boost::test_tools::assertion_result result(!databasePlace::instance().local() &&
                                             sizeof(_TCHAR) > 1);
  result.message() << "runs on a server in the wide build";
  return result;
}

}  // namespace

BOOST_AUTO_TEST_CASE(blob_values_of_a_filtered_read_all_arrive_inside_a_transaction,
                     *boost::unit_test::precondition(onServerInTheWideBuild)) {
  databasePtr db = createOpenDatabase(placeUri("blob_volume", "test.bdf"));
  defineTable(db->dbDef(), 1, "big", "big.dat",
              {{"id", nubo::ft_integer, 4}, {"value", nubo::ft_myblob, 11}});
  BOOST_REQUIRE_EQUAL(db->dbDef()->stat(), 0);
  tablePtr tb(db->openTable(_T("big"), 0, true));
  BOOST_REQUIRE_MESSAGE(tb, "openTable " << db->stat());
  for (int id = 1; id <= records; ++id) {
    const std::string value = valueOf(id);
    tb->clearBuffer();
    tb->setFV(static_cast<short>(fId), id);
    tb->setFV(static_cast<short>(fValue), value.data(), static_cast<unsigned>(value.size()));
    tb->insert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }

  db->beginTrn();
  BOOST_REQUIRE_EQUAL(db->stat(), 0);
  tb->setKeyNum(0);
  tb->clearBuffer();
  tb->setFilter(_T("id > 0"), 1, 0);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->setFV(static_cast<short>(fId), 1);
  tb->find(table::findForward);
  int expected = 1;
  while (tb->stat() == 0) {
    BOOST_REQUIRE_EQUAL(tb->getFVint(static_cast<short>(fId)), expected);
    unsigned int size = 0;
    const void* bytes = tb->getFVbin(static_cast<short>(fValue), size);
    BOOST_REQUIRE_EQUAL(size, valueSize);
    BOOST_REQUIRE(bytes != nullptr);
    BOOST_REQUIRE(std::memcmp(bytes, valueOf(expected).data(), valueSize) == 0);
    ++expected;
    tb->findNext(true);
  }
  BOOST_TEST(tb->stat() == 9);
  BOOST_TEST(expected == records + 1);
  db->endTrn();
  BOOST_TEST(db->stat() == 0);
}
