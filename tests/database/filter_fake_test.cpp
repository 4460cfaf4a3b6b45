// Filtered reads against replies the engine should never send, scripted in
// the fake Btrieve client library: rows that run past the bytes received,
// failed calls whose buffer still holds the request, and a list of key
// values that only the engine library serves.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>

#include "fake_support.h"
#include "qlm/db/protocol/nubo/client/query_base.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::database;
using qlm::db::protocol::nubo::client::queryBase;
using qlm::db::protocol::nubo::client::table;

namespace {

const int recordLength = 45;  // "user": id 4, name 33, select 4, in 4

std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string userImage(std::int32_t id) {
  std::string image(recordLength, '\0');
  std::memcpy(&image[0], &id, 4);
  return image;
}

// A reply of whole records with the given ids.
std::string replyOf(std::initializer_list<std::int32_t> ids) {
  std::string reply = le16(static_cast<unsigned>(ids.size()));
  for (std::int32_t id : ids) reply += le16(recordLength) + le32(1000 + id) + userImage(id);
  return reply;
}

struct filterFixture {
  database* db;
  probeTable* tb;
  definitionImage image = userDefinition();

  filterFixture() {
    clearFakes();
    db = database::create();
    BOOST_REQUIRE(db != nullptr);
    tb = new probeTable(db);
    tb->open(_T("btrv://h/d?dbfile=t.dat"));
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->init(image.def(), image.def()->id, false);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->setKeyNum(0);
    tb->clearBuffer();
    tb->setFilter(_T("id >= 10"), 1, 0);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    clearFakes();
  }
  ~filterFixture() {
    tb->release();
    database::destroy(db);
    clearFakes();
  }
  fakeEngine& fake() { return *btrieveFake(); }
  // find forward: the positioning read answers record 10, the extended
  // read the given reply.
  void findWith(const fakeReply& extended) {
    fake().replies.push_back(dataReply(0, userImage(10)));
    fake().replies.push_back(extended);
    tb->setFV(static_cast<short>(0), 10);
    tb->find(table::findForward);
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(filter_replies)

BOOST_FIXTURE_TEST_CASE(rows_are_served_from_a_reply, filterFixture) {
  findWith(dataReply(9, replyOf({11, 12})));
  BOOST_REQUIRE_EQUAL(operationsOf(fake()), "8 36 ");
  // The first request of a read after positioning examines that record.
  BOOST_TEST(fake().calls[1].data.substr(2, 2) == "UC");
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(tb->getFVint(static_cast<short>(0)) == 11);
  BOOST_TEST(tb->bookmarkFindCurrent() == 1011u);
  tb->findNext(true);
  BOOST_TEST(tb->getFVint(static_cast<short>(0)) == 12);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);
  BOOST_TEST(fake().calls.size() == 2u);
}

BOOST_FIXTURE_TEST_CASE(a_reply_longer_than_received_serves_nothing, filterFixture) {
  std::string reply = replyOf({11, 12});
  reply[0] = 3;  // one row more than the bytes hold
  findWith(dataReply(0, reply));
  BOOST_TEST(tb->stat() == 22);
  // Nothing of it is served later either.
  fake().replies.push_back(dataReply(9, le16(0)));
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);

  std::string cut = replyOf({11});
  cut.resize(cut.size() - 1);  // the image ends early
  findWith(dataReply(0, cut));
  BOOST_TEST(tb->stat() == 22);
}

BOOST_FIXTURE_TEST_CASE(a_failed_call_serves_no_rows, filterFixture) {
  // The buffer still holds the request, whose first word is no row count.
  fakeReply failed;
  failed.status = 3;
  findWith(failed);
  BOOST_TEST(tb->stat() == 3);
  fake().reply(3);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 3);
}

BOOST_FIXTURE_TEST_CASE(key_value_lists_need_the_engine_library, filterFixture) {
  queryBase q;
  q.addSeekKeyValue(_T("10"), true);
  tb->setQuery(&q);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->find(table::findForward);
  BOOST_TEST(tb->stat() == -24);
  BOOST_TEST(fake().calls.empty());
}

BOOST_AUTO_TEST_SUITE_END()
