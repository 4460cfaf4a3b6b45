// Filtered reads against replies the engine should never send, scripted in
// the fake Btrieve client library: rows that run past the bytes received,
// failed calls whose buffer still holds the request, and a list of key
// values that only the engine library serves.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <utility>

#include "fake_support.h"
#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/client/query_base.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::database;
using qlm::db::protocol::nubo::client::queryBase;
using qlm::db::protocol::nubo::client::table;

namespace {

const int recordLength = 45;  // "user": id 4, name 33, select 4, in 4

std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string toAscii(const _TCHAR* text) {
  const std::basic_string<_TCHAR> t = text != nullptr ? text : _T("");
  return std::string(t.begin(), t.end());
}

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

// A table over the fake engine with the filter "id >= 10" set; the calls
// that took are cleared from the fake's record before the test.
struct filteredTable : fakeTableFixture {
  filteredTable(definitionImage definition, const _TCHAR* uri) {
    openProbe(std::move(definition), uri);
    tb->setKeyNum(0);
    tb->clearBuffer();
    tb->setFilter(_T("id >= 10"), 1, 0);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    clearFakes();
  }
};

struct filterFixture : filteredTable {
  filterFixture() : filteredTable(userDefinition(), _T("btrv://h/d?dbfile=t.dat")) {}
  // find forward: the positioning read answers record 10, the extended
  // read the given reply.
  void findWith(const fakeReply& extended) {
    fake().replies.push_back(dataReply(0, userImage(10)));
    fake().replies.push_back(extended);
    tb->setFV(static_cast<short>(0), 10);
    tb->find(table::findForward);
  }
};

// "memo": id Integer 4 (unique key 0), note myText 10, and the blob values
// operation 93 hands out for a reply, laid out as the engine library keeps
// them.
definitionImage memoDefinition() {
  definitionImage image{1, "memo", {{"id", 1, 4}, {"note", 50, 10}}, {{{{0, 0x0102}}, 0}}};
  image.def()->optionFlags |= 0x0800;
  return image;
}

struct blobFixture : filteredTable {
  std::string blobArea;

  blobFixture() : filteredTable(memoDefinition(), _T("btrv://h/d?dbfile=memo.dat")) {}

  static std::string memoImage(std::int32_t id) {
    std::string image(14, '\0');
    std::memcpy(&image[0], &id, 4);
    // The slot's address bytes as the writer left them: not to be followed.
    std::memset(&image[6], 0x5A, 8);
    image[4] = 3;
    return image;
  }
  static std::string memoReply(std::initializer_list<std::int32_t> ids) {
    std::string reply = le16(static_cast<unsigned>(ids.size()));
    for (std::int32_t id : ids) reply += le16(14) + le32(1000 + id) + memoImage(id);
    return reply;
  }
  // A 93 reply: the address of a header over one value per id.
  fakeReply headerOf(std::initializer_list<std::int32_t> ids) {
    const std::size_t headerSize = sizeof(qlm::db::blobHeader);
    blobArea.assign(headerSize, '\0');
    for (std::int32_t id : ids) {
      const std::string value = "v" + std::to_string(id);
      blobArea += le32(static_cast<std::uint32_t>(value.size())) + le16(1) + value + le16(0);
    }
    qlm::db::blobHeader header{};
    header.rows = static_cast<std::uint16_t>(ids.size());
    header.fieldCount = 1;
    header.nextBlob = reinterpret_cast<const unsigned char*>(&blobArea[headerSize]);
    std::memcpy(&blobArea[0], &header, headerSize);
    const void* address = blobArea.data();
    return dataReply(0, std::string(reinterpret_cast<const char*>(&address), sizeof address));
  }
  // find forward: the positioning read answers record 10 (its 93 fails),
  // the extended read the given rows, then 93 answers `blobs`.
  void findWith(std::initializer_list<std::int32_t> ids, const fakeReply& blobs) {
    fake().replies.push_back(dataReply(0, memoImage(10)));
    fake().replies.push_back(fakeReply{});
    fake().replies.back().status = 1;
    fake().replies.push_back(dataReply(9, memoReply(ids)));
    fake().replies.push_back(blobs);
    tb->setFV(static_cast<short>(0), 10);
    tb->find(table::findForward);
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(filter_replies)

BOOST_FIXTURE_TEST_CASE(blob_values_come_from_the_reads_own_93, blobFixture) {
  findWith({11, 12}, headerOf({11, 12}));
  BOOST_REQUIRE_EQUAL(operationsOf(fake()), "8 93 36 93 ");
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(tb->getFVint(static_cast<short>(0)) == 11);
  BOOST_TEST(toAscii(tb->getFVstr(static_cast<short>(1))) == "v11");
  tb->findNext(true);
  BOOST_TEST(tb->getFVint(static_cast<short>(0)) == 12);
  BOOST_TEST(toAscii(tb->getFVstr(static_cast<short>(1))) == "v12");

  // A row the 93 reply has no values for shows its blob field empty, not
  // through the address bytes that came with the record.
  findWith({11, 12}, headerOf({11}));
  BOOST_TEST(toAscii(tb->getFVstr(static_cast<short>(1))) == "v11");
  tb->findNext(true);
  BOOST_TEST(tb->getFVint(static_cast<short>(0)) == 12);
  BOOST_TEST(toAscii(tb->getFVstr(static_cast<short>(1))) == "");

  // A failed 93 is the read's status: no row is served.
  fakeReply failed;
  failed.status = 2;
  findWith({11, 12}, failed);
  BOOST_TEST(tb->stat() == 2);
  fake().replies.push_back(dataReply(9, le16(0)));
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);
}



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
