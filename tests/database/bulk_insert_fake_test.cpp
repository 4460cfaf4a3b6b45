// Bulk insert against the fake engine: the batch layout, automatic sends at
// the size and count limits, growth, and what a failed send or an oversized
// record leaves.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>

#include "fake_support.h"
#include "qlm/db/protocol/nubo/client/bulk_insert.h"

using namespace qlm::tests;
using qlm::db::protocol::nubo::client::database;

namespace {

// Reads the fake engine's call log. Operation 40 is the batch send, so the other operations a test
// causes do not disturb the counts.
struct bulkFixture : fakeTableFixture {
  // A table whose write image is `length` bytes.
  probeTable& open(std::uint16_t length) {
    return openProbe(definitionImage(1, "t", {{"s", 0, length}}));
  }
  std::size_t sends() const {
    std::size_t n = 0;
    for (const fakeCall& c : btrieveFake()->calls) n += c.operation == 40;
    return n;
  }
  // Searches from the newest call back. The reference points into the call log, so read it before
  // making further engine calls.
  const fakeCall& lastSend() const {
    for (auto it = btrieveFake()->calls.rbegin(); it != btrieveFake()->calls.rend(); ++it)
      if (it->operation == 40) return *it;
    throw std::runtime_error("no send");
  }
};

// Reads low byte first. The casts keep bytes above 0x7F from being sign-extended: 65532 is stored
// as 0xFC 0xFF, and a negative 0xFC would spoil the result.
std::uint16_t u16(const std::string& data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

// Builds the engine's answer to a batch: a status and, as two bytes of data, the number of records
// inserted. That number is what the sending call returns.
fakeReply countReply(std::int16_t status, std::uint16_t count) {
  fakeReply r;
  r.status = status;
  r.writeData = true;
  r.data = std::string(reinterpret_cast<const char*>(&count), 2);
  return r;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(bulk_insert)

BOOST_FIXTURE_TEST_CASE(one_batch_of_twenty, bulkFixture) {
  probeTable& t = open(100);
  t.beginBulkInsert(64535);
  BOOST_CHECK(t.bulkIns() != nullptr);
  for (int i = 0; i < 20; ++i) {
    std::memset(t.data(), 'a' + i, 100);
    // In this mode the return value is the number of records sent by the call, so 0 together with
    // stat 0 means the record was only buffered.
    BOOST_CHECK_EQUAL(t.insert(), 0);
    BOOST_CHECK_EQUAL(t.stat(), 0);
  }
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
  fake().replies.push_back(countReply(0, 20));
  BOOST_CHECK_EQUAL(t.commitBulkInsert(), 20);
  BOOST_REQUIRE_EQUAL(sends(), 1u);
  const fakeCall& send = lastSend();
  // A 2-byte record count, then for each record a 2-byte length and its image: 2 + 20 * 102 =
  // 2042. Record i has its length at 2 + i * 102 and its image two bytes later.
  BOOST_CHECK_EQUAL(send.dataLength, 2042u);
  BOOST_CHECK_EQUAL(u16(send.data, 0), 20);
  BOOST_CHECK_EQUAL(u16(send.data, 2), 100);
  BOOST_CHECK_EQUAL(send.data[4], 'a');
  BOOST_CHECK_EQUAL(u16(send.data, 2 + 19 * 102), 100);
  BOOST_CHECK_EQUAL(send.data[4 + 19 * 102], 'a' + 19);
  BOOST_CHECK(t.bulkIns() == nullptr);
  // Ending the mode must give the table its own record buffer back.
  BOOST_CHECK(t.data() == t.dataBak());
}

BOOST_FIXTURE_TEST_CASE(a_full_buffer_is_sent_before_the_next_record, bulkFixture) {
  probeTable& t = open(100);
  t.beginBulkInsert(64535);
  // 632 records of 102 bytes fill 64466 of 64535 bytes; the 633rd does not fit.
  for (int i = 0; i < 632; ++i) t.insert();
  BOOST_CHECK_EQUAL(sends(), 0u);
  fake().replies.push_back(countReply(0, 632));
  // The full batch goes out first and its count is returned; the new record then starts the next
  // batch.
  BOOST_CHECK_EQUAL(t.insert(), 632);
  BOOST_REQUIRE_EQUAL(sends(), 1u);
  BOOST_CHECK_EQUAL(lastSend().dataLength, 64466u);
  BOOST_CHECK_EQUAL(t.bulkIns()->count(), 1);
  // Drops the one waiting record: the number of sends stays at 1.
  t.abortBulkInsert();
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_CHECK_EQUAL(sends(), 1u);
}

BOOST_FIXTURE_TEST_CASE(the_buffer_grows_up_to_its_maximum, bulkFixture) {
  probeTable& t = open(100);
  t.beginBulkInsert(2 * 64535);
  for (int i = 0; i < 633; ++i) t.insert();
  BOOST_CHECK_EQUAL(sends(), 0u);
  // 633 records need 64568 bytes, 33 more than 64535, and the buffer has grown to the maximum
  // given at the start.
  BOOST_CHECK_EQUAL(t.bulkIns()->capacity(), 2u * 64535u);
  t.commitBulkInsert();
  BOOST_CHECK_EQUAL(lastSend().dataLength, 2u + 633u * 102u);
}

BOOST_FIXTURE_TEST_CASE(a_failed_automatic_send_keeps_its_records, bulkFixture) {
  probeTable& t = open(100);
  t.beginBulkInsert(64535);
  for (int i = 0; i < 632; ++i) t.insert();
  fake().reply(80);
  BOOST_CHECK_EQUAL(t.insert(), 0);
  BOOST_CHECK_EQUAL(t.stat(), 80);
  BOOST_REQUIRE(t.bulkIns() != nullptr);
  // The 633rd record was not taken in, so after a failed send the caller must insert it again. The
  // retry below sends the same 64466 bytes.
  BOOST_CHECK_EQUAL(t.bulkIns()->count(), 632);
  // The caller may send them again.
  fake().replies.push_back(countReply(0, 632));
  BOOST_CHECK_EQUAL(t.commitBulkInsert(), 632);
  BOOST_CHECK_EQUAL(lastSend().dataLength, 64466u);
}

BOOST_FIXTURE_TEST_CASE(a_record_longer_than_the_buffer_is_refused, bulkFixture) {
  probeTable& t = open(65000);
  t.beginBulkInsert(64535);
  BOOST_CHECK_EQUAL(t.insert(), 0);
  // The record needs 2 + 2 + 65000 = 65004 bytes, more than even an empty buffer holds. Sending
  // first could not help, so no engine call is made.
  BOOST_CHECK_EQUAL(t.stat(), -37);
  BOOST_CHECK_EQUAL(t.bulkIns()->count(), 0);
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
  // A buffer that may grow takes it.
  t.beginBulkInsert(2 * 64535);
  t.insert();
  BOOST_CHECK_EQUAL(t.stat(), 0);
  BOOST_CHECK_EQUAL(t.bulkIns()->count(), 1);
}

BOOST_FIXTURE_TEST_CASE(at_most_65532_records_a_batch, bulkFixture) {
  probeTable& t = open(1);
  // Room for 258140 bytes, while 65532 records of 3 bytes and the count need 196598. The record
  // limit, not the size, therefore forces the send.
  t.beginBulkInsert(4 * 64535);
  for (int i = 0; i < 65532; ++i) t.insert();
  BOOST_CHECK_EQUAL(sends(), 0u);
  t.insert();
  BOOST_REQUIRE_EQUAL(sends(), 1u);
  BOOST_CHECK_EQUAL(u16(lastSend().data, 0), 65532);
  BOOST_CHECK_EQUAL(lastSend().dataLength, 2u + 65532u * 3u);
  BOOST_CHECK_EQUAL(t.bulkIns()->count(), 1);
}

BOOST_FIXTURE_TEST_CASE(an_empty_commit_sends_nothing_and_ends_the_mode, bulkFixture) {
  probeTable& t = open(10);
  t.beginBulkInsert(64535);
  BOOST_CHECK_EQUAL(t.commitBulkInsert(), 0);
  BOOST_CHECK_EQUAL(fake().calls.size(), 0u);
  BOOST_CHECK(t.bulkIns() == nullptr);
  // An insert now goes straight to the engine.
  BOOST_CHECK_EQUAL(t.insert(), 1);
  BOOST_REQUIRE_EQUAL(fake().calls.size(), 1u);
  // A single record goes out as operation 2, not as a batch of one.
  BOOST_CHECK_EQUAL(fake().calls[0].operation, 2);
}

BOOST_AUTO_TEST_SUITE_END()
