// The wire format: frames built by one side and checked by the other, and
// every way a frame can lie about its sizes.

#define BOOST_TEST_MODULE engine_wire
#include <boost/test/unit_test.hpp>

#include "qlm/db/engine/protocol/local_socket.h"
#include "qlm/db/engine/protocol/wire.h"

#include <string>
#include <vector>

namespace wire = qlm::db::engine::protocol;

namespace {

// The payload lengths are not passed on: appendRequest gets bare pointers, so the sizes in the
// header decide how much is copied. A caller must keep h.dataSize and h.keySize within the strings
// it hands over.
std::string requestFrame(const wire::requestHeader& h, const std::string& data,
                         const std::string& key) {
  std::string frame;
  wire::appendRequest(frame, h, data.data(), key.data());
  return frame;
}

// The fixed key number -1 and cursor id 7 are the values the round trip test looks for, so
// changing them here means changing them there.
wire::requestHeader header(std::uint16_t op, std::uint32_t dataCapacity, std::uint32_t dataSize,
                           std::uint16_t keyCapacity, std::uint16_t keySize) {
  wire::requestHeader h;
  h.operation = op;
  h.keyNumber = -1;
  h.cursorId = 7;
  h.dataCapacity = dataCapacity;
  h.dataSize = dataSize;
  h.keyCapacity = keyCapacity;
  h.keySize = keySize;
  return h;
}

}  // namespace

BOOST_AUTO_TEST_CASE(request_round_trip) {
  const std::string data = "record image";
  const std::string key = "key";
  // All five numbers differ, and the capacities exceed the sizes, so a field written or read in
  // another's place shows up.
  const wire::requestHeader sent = header(70, 100, 12, 40, 3);
  const std::string frame = requestFrame(sent, data, key);
  // The 15 is 12 data bytes plus 3 key bytes; capacities are only stated in the header and add
  // nothing to the frame.
  BOOST_TEST(frame.size() == wire::lengthFieldSize + wire::requestHeaderSize + 15);
  // The length field counts the body behind it and not its own bytes.
  BOOST_TEST(wire::getU32(frame.data()) == frame.size() - wire::lengthFieldSize);

  wire::requestHeader got;
  const char* body = frame.data() + wire::lengthFieldSize;
  BOOST_REQUIRE(wire::parseRequest(body, frame.size() - 4, got) == wire::requestCheck::ok);
  BOOST_TEST(got.operation == 70);
  BOOST_TEST(got.keyNumber == -1);
  BOOST_TEST(got.cursorId == 7u);
  BOOST_TEST(got.dataCapacity == 100u);
  BOOST_TEST(got.keyCapacity == 40u);
  // The body is laid out as header, data, key without gaps, so the key can only be found by way of
  // the data size.
  BOOST_TEST(std::string(body + wire::requestHeaderSize, got.dataSize) == data);
  BOOST_TEST(std::string(body + wire::requestHeaderSize + got.dataSize, got.keySize) == key);
}

BOOST_AUTO_TEST_CASE(blob_list_rides_behind_the_key_of_a_write) {
  std::string list;
  wire::appendBlobListRow(list, "row one");
  // An empty row still has to count as a row, or the values behind it would move to the wrong
  // record.
  wire::appendBlobListRow(list, "");
  wire::requestHeader sent = header(2, 100, 4, 10, 0);
  sent.blobList = true;
  // Must be set before appendRequest, which gets the list as a bare pointer and has no other way
  // to know its length.
  sent.blobListSize = static_cast<std::uint32_t>(list.size());
  std::string frame;
  wire::appendRequest(frame, sent, "abcd", "", list.data());
  // Unlike the length stored in the frame, requestFrameSize includes the length field itself.
  BOOST_TEST(frame.size() == wire::requestFrameSize(sent));
  wire::requestHeader got;
  const char* body = frame.data() + wire::lengthFieldSize;
  const std::size_t size = frame.size() - wire::lengthFieldSize;
  BOOST_REQUIRE(wire::parseRequest(body, size, got) == wire::requestCheck::ok);
  BOOST_TEST(got.blobList);
  std::vector<std::string> rows;
  BOOST_REQUIRE(wire::splitBlobList(body + wire::requestBlobListOffset(got), got.blobListSize,
                                    rows));
  BOOST_TEST(rows == (std::vector<std::string>{"row one", ""}));
  // A row count running past the list, or bytes left over, is no list.
  BOOST_TEST(!wire::splitBlobList(list.data(), list.size() - 1, rows));
  BOOST_TEST(!wire::splitBlobList((list + "x").data(), list.size() + 1, rows));
  // A list size that disagrees with the body, and a list on a read.
  for (std::size_t cut : {std::size_t(1), std::size_t(4 + list.size())})
    BOOST_TEST((wire::parseRequest(body, size - cut, got) == wire::requestCheck::malformed));
  // The key of 4 bytes fits its capacity and no data is sent, so the list flag is what gets this
  // read refused.
  wire::requestHeader read = header(5, 100, 0, 4, 4);
  read.blobList = true;
  // appendRequest adds to what the string already holds; without this the parse would start at the
  // earlier write.
  frame.clear();
  wire::appendRequest(frame, read, "", "abcd", "");
  BOOST_TEST((wire::parseRequest(frame.data() + 4, frame.size() - 4, got) ==
              wire::requestCheck::blobListNotExpected));
}

BOOST_AUTO_TEST_CASE(requests_that_lie_are_refused) {
  struct testCase {
    const char* what;
    wire::requestHeader h;
    std::string data, key;
    wire::requestCheck expected;
  };
  // Sizes match the strings throughout, so each refusal comes from a rule about the operation or
  // its limits. Biases are added to the operation: 102 is 2 with 100, 405 is 5 with 400, 1719 is
  // 19 with 1700. In the shortened request the first two bytes say 4 while 6 are sent; its
  // explicit length keeps the zero byte from ending the string. The two ok rows catch a parser
  // that refuses too much.
  const std::vector<testCase> cases = {
      {"unknown operation", header(16, 0, 0, 0, 0), "", "", wire::requestCheck::unknownOperation},
      {"unknown with bias", header(241, 0, 0, 0, 0), "", "", wire::requestCheck::unknownOperation},
      {"bias on a write", header(102, 4, 4, 0, 0), "abcd", "", wire::requestCheck::unknownOperation},
      {"local operation", header(25, 0, 0, 0, 0), "", "", wire::requestCheck::unknownOperation},
      {"data to a read", header(12, 100, 4, 0, 0), "abcd", "", wire::requestCheck::dataNotExpected},
      {"key to a step", header(24, 100, 0, 4, 4), "", "abcd", wire::requestCheck::keyNotExpected},
      {"data over capacity", header(2, 3, 4, 0, 0), "abcd", "", wire::requestCheck::dataTooLong},
      {"key over capacity", header(5, 100, 0, 3, 4), "", "abcd", wire::requestCheck::keyTooLong},
      {"bookmark of 5 bytes", header(23, 100, 5, 0, 0), "abcde", "", wire::requestCheck::dataTooLong},
      {"request shorter than sent", header(36, 100, 6, 0, 0), std::string("\x04\x00UCxx", 6), "",
       wire::requestCheck::dataTooLong},
      {"blob value without its head", header(92, 4, 4, 0, 0), "abcd", "", wire::requestCheck::dataTooLong},
      {"biased read is fine", header(405, 100, 0, 4, 4), "", "abcd", wire::requestCheck::ok},
      {"transaction bias is fine", header(1719, 0, 0, 0, 0), "", "", wire::requestCheck::ok},
  };
  for (const testCase& c : cases) {
    BOOST_TEST_CONTEXT(c.what) {
      const std::string frame = requestFrame(c.h, c.data, c.key);
      wire::requestHeader got;
      // The inner parentheses make this a plain bool, so Boost need not print a requestCheck
      // value.
      BOOST_TEST((wire::parseRequest(frame.data() + 4, frame.size() - 4, got) == c.expected));
    }
  }
}

BOOST_AUTO_TEST_CASE(sizes_that_disagree_with_the_body_are_malformed) {
  const std::string frame = requestFrame(header(2, 100, 10, 10, 2), "0123456789", "kk");
  const char* body = frame.data() + 4;
  const std::size_t size = frame.size() - 4;
  wire::requestHeader got;
  // The cuts leave nothing, part of a header, a header without its payload, and a body one byte
  // short.
  for (std::size_t cut : {std::size_t(0), std::size_t(5), wire::requestHeaderSize, size - 1})
    BOOST_TEST((wire::parseRequest(body, cut, got) == wire::requestCheck::malformed));
  std::string longer(body, size);
  longer += 'x';
  BOOST_TEST((wire::parseRequest(longer.data(), longer.size(), got) ==
              wire::requestCheck::malformed));
  // A data size near 4 GiB must not wrap around the sum.
  std::string lying(body, size);
  // Offset 14 is where the body keeps its data size. In 32 bits 0xFFFFFFF0 plus 16 is 0, so a
  // narrow sum could come out small. The size also exceeds the capacity of 100, yet the answer
  // must be malformed, not dataTooLong: the body is measured first.
  wire::putU32(&lying[14], 0xFFFFFFF0u);
  BOOST_TEST((wire::parseRequest(lying.data(), lying.size(), got) ==
              wire::requestCheck::malformed));
  std::string reserved(body, size);
  // The sizes still agree here; a nonzero byte 3 alone must make the body malformed.
  reserved[3] = 1;
  BOOST_TEST((wire::parseRequest(reserved.data(), reserved.size(), got) ==
              wire::requestCheck::malformed));
}

BOOST_AUTO_TEST_CASE(replies_stay_within_the_request) {
  // Replies are judged against this request: at most 8 data bytes and 4 key bytes.
  const wire::requestHeader read = header(5, 8, 0, 4, 4);
  struct testCase {
    const char* what;
    wire::replyHeader h;
    std::string data, key;
    bool accepted;
  };
  // Flags and sizes are set independently so that a case can contradict itself, such as 2 data
  // bytes with no data flag.
  auto reply = [](bool withData, std::uint32_t dataSize, bool withKey, std::uint16_t keySize) {
    wire::replyHeader h;
    // A nonzero status does not forbid a payload: the first case below carries a record and is
    // accepted.
    h.status = 4;
    h.cursorId = 7;
    h.dataReturned = withData;
    h.dataSize = dataSize;
    h.keyReturned = withKey;
    h.keySize = keySize;
    return h;
  };
  const std::vector<testCase> cases = {
      {"record and key", reply(true, 8, true, 4), "12345678", "abcd", true},
      {"status only", reply(false, 0, false, 0), "", "", true},
      {"data over capacity", reply(true, 9, false, 0), "123456789", "", false},
      {"key over capacity", reply(false, 0, true, 5), "", "abcde", false},
      {"data without flag", reply(false, 2, false, 0), "12", "", false},
  };
  for (const testCase& c : cases) {
    BOOST_TEST_CONTEXT(c.what) {
      std::string frame;
      wire::appendReply(frame, c.h, c.data.data(), c.key.data());
      wire::replyHeader got;
      BOOST_TEST(wire::parseReply(frame.data() + 4, frame.size() - 4, read, got) == c.accepted);
      // What a refused parse leaves in the header is not tested, so nothing should rely on it.
      if (c.accepted) {
        BOOST_TEST(got.status == 4);
        BOOST_TEST(got.dataSize == c.h.dataSize);
      }
    }
  }
  // An operation that returns nothing may not return data.
  std::string frame;
  wire::appendReply(frame, reply(true, 2, false, 0), "12", "");
  wire::replyHeader got;
  // Two bytes would fit the capacity of 8, so the refusal has to come from operation 4 itself.
  BOOST_TEST(!wire::parseReply(frame.data() + 4, frame.size() - 4, header(4, 8, 0, 0, 0), got));
}

BOOST_AUTO_TEST_CASE(only_the_bytes_an_operation_reads_are_sent) {
  // As large as the longest data length below, so no case claims more bytes than exist.
  char request[64] = {};
  wire::putU16(request, 20);  // an extended request of 20 bytes in a larger buffer
  struct testCase {
    std::uint16_t op;
    std::uint32_t dataLength;
    std::uint32_t expected;
  };
  // Operation 12 sends no data and 2 sends all of it. Operation 23 sends at most 4 bytes, and 36
  // the length in its first two bytes, both capped by the data length: 20 of 64, but 10 of 10.
  // With 1 byte there is no whole length to read, so that byte goes as it is.
  for (const testCase& c : std::vector<testCase>{
           {12, 64, 0}, {2, 64, 64}, {23, 64, 4}, {23, 3, 3}, {36, 64, 20}, {36, 10, 10}, {36, 1, 1}}) {
    BOOST_TEST_CONTEXT("operation " << c.op << " data length " << c.dataLength) {
      BOOST_TEST(wire::dataBytesToSend(wire::traitsOf(c.op), request, c.dataLength) == c.expected);
    }
  }
  // A null buffer yields 0 even for an operation that would otherwise send all 64 bytes.
  BOOST_TEST(wire::dataBytesToSend(wire::traitsOf(2), nullptr, 64) == 0u);
}

BOOST_AUTO_TEST_CASE(greetings) {
  std::uint64_t token = 0;
  BOOST_TEST(wire::acceptClientGreeting(wire::clientGreeting().data()));
  // The token needs more than 32 bits, so cutting it short on either side would fail the next
  // check.
  BOOST_TEST(wire::acceptServerGreeting(wire::serverGreeting(0x1234567890ull).data(), token));
  BOOST_TEST(token == 0x1234567890ull);
  std::string other = wire::clientGreeting();
  // This proves something only while a genuine greeting holds a value other than 9 at this
  // position.
  other[4] = 9;
  BOOST_TEST(!wire::acceptClientGreeting(other.data()));
}

// Which URI hosts may take the local route: this host's loopback only.
BOOST_AUTO_TEST_CASE(loopback_hosts) {
  // The whole 127 range counts, names ignore case, and an IPv4 address mapped into IPv6 is judged
  // by the address inside it. A name that merely begins with localhost does not qualify.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},       {"127.4.5.6", true},   {"localhost", true},
      {"LocalHost", true},       {"::1", true},         {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},      {"10.0.0.1", false},   {"::2", false},
      {"::ffff:10.0.0.1", false}, {"example.com", false}, {"localhost.example.com", false},
      {"", false},
  };
  for (const auto& c : cases) BOOST_TEST(wire::isLoopbackHost(c.first) == c.second, c.first);
}
