#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qlm/db/protocol/nubo/schema_records.h"

using namespace qlm::db::protocol::nubo;

namespace {

fielddef makeField(unsigned char type, unsigned short len, unsigned short keylen = 0) {
  fielddef fd;
  std::memset(&fd, 0, sizeof fd);
  fd.type = type;
  fd.len = len;
  fd.keylen = keylen;
  return fd;
}

typedef std::vector<unsigned char> bytes;

// Runs keyCopy into a buffer pre-filled with 0xEE and returns the whole
// buffer, so that bytes written outside the part show.
bytes keyImage(const fielddef& fd, const unsigned char* value, std::size_t bufferSize,
               std::size_t* partLength) {
  bytes buffer(bufferSize, 0xEE);
  unsigned char* next = fd.keyCopy(buffer.data(), value);
  *partLength = static_cast<std::size_t>(next - buffer.data());
  return buffer;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(key_image)

BOOST_AUTO_TEST_CASE(fixed_parts_are_the_field_bytes) {
  const unsigned char value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct {
    unsigned char type;
    unsigned short len, keylen;
    std::size_t part;
  } cases[] = {
      {ft_integer, 4, 0, 4}, {ft_string, 8, 0, 8}, {ft_string, 8, 3, 3},
      {ft_lstring, 6, 0, 6},  // prefix byte included
      {ft_mychar, 5, 0, 5},  {ft_float, 8, 0, 8},
  };
  for (const auto& c : cases) {
    fielddef fd = makeField(c.type, c.len, c.keylen);
    BOOST_TEST(fd.keyFromVarlen() == 0);
    std::size_t part = 0;
    bytes image = keyImage(fd, value, 16, &part);
    BOOST_TEST(part == c.part);
    BOOST_TEST(fd.keyPartLength() == c.part);
    BOOST_TEST(std::memcmp(image.data(), value, c.part) == 0);
    BOOST_TEST(image[c.part] == 0xEE);
  }
}

BOOST_AUTO_TEST_CASE(a_key_length_above_the_field_reads_no_further) {
  const unsigned char record[8] = {1, 2, 3, 4, 9, 9, 9, 9};
  fielddef fd = makeField(ft_integer, 4, 6);
  std::size_t part = 0;
  bytes image = keyImage(fd, record, 8, &part);
  BOOST_TEST(part == 6u);
  const unsigned char expected[6] = {1, 2, 3, 4, 0, 0};
  BOOST_TEST(std::memcmp(image.data(), expected, 6) == 0);
}

BOOST_AUTO_TEST_CASE(variable_parts_are_a_count_and_the_data) {
  // myVarChar of len 300: 2 prefix bytes; "abc".
  bytes value(300, 0);
  value[0] = 3;
  std::memcpy(&value[2], "abc", 3);
  fielddef fd = makeField(ft_myvarchar, 300);
  BOOST_TEST(fd.varLenBytes() == 2);
  BOOST_TEST(fd.keyFromVarlen() == 2);
  std::size_t part = 0;
  bytes image = keyImage(fd, value.data(), 320, &part);
  BOOST_TEST(part == 300u);
  const unsigned char head[5] = {3, 0, 'a', 'b', 'c'};
  BOOST_TEST(std::memcmp(image.data(), head, 5) == 0);
  for (std::size_t i = 5; i < 300; ++i) BOOST_TEST_REQUIRE(image[i] == 0);
  BOOST_TEST(image[300] == 0xEE);

  // 1-byte prefix: myWVarBinary of len 11 holding 10 bytes, the whole room.
  bytes small = {10, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0};
  for (unsigned char type : {ft_myvarbinary, ft_mywvarchar, ft_mywvarbinary}) {
    fielddef w = makeField(type, 11);
    image = keyImage(w, small.data(), 16, &part);
    BOOST_TEST(part == 12u);
    BOOST_TEST(image[0] == 10);
    BOOST_TEST(image[1] == 0);
    BOOST_TEST(std::memcmp(&image[2], &small[1], 10) == 0);
    BOOST_TEST(image[12] == 0xEE);
  }
}

BOOST_AUTO_TEST_CASE(a_count_above_the_room_never_writes_past_the_part) {
  // A key length shorter than the data: 5 bytes of key, 1 prefix byte, so
  // the part holds a count and 4 data bytes.
  bytes value = {8, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 0};
  fielddef prefixKey = makeField(ft_myvarchar, 11, 5);
  std::size_t part = 0;
  bytes image = keyImage(prefixKey, value.data(), 16, &part);
  BOOST_TEST(part == 6u);
  const unsigned char expected[6] = {4, 0, 'a', 'b', 'c', 'd'};
  BOOST_TEST(std::memcmp(image.data(), expected, 6) == 0);
  BOOST_TEST(image[6] == 0xEE);

  // A stored prefix that claims more than the field holds.
  value[0] = 200;
  fielddef whole = makeField(ft_myvarchar, 11);
  image = keyImage(whole, value.data(), 16, &part);
  BOOST_TEST(part == 12u);
  BOOST_TEST(image[0] == 10);
  BOOST_TEST(image[12] == 0xEE);
}

BOOST_AUTO_TEST_CASE(a_key_length_above_a_variable_field_reads_no_further) {
  // myVarChar of len 6 (one prefix byte, room for 5) with a key length of
  // 12, and a prefix that claims 200 bytes: the bytes behind the field are
  // another field's (or no record's at all).
  const unsigned char record[16] = {200, 'a', 'b', 'c', 'd', 'e', 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  fielddef fd = makeField(ft_myvarchar, 6, 12);
  std::size_t part = 0;
  bytes image = keyImage(fd, record, 20, &part);
  BOOST_TEST(part == 13u);
  const unsigned char expected[13] = {5, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0};
  BOOST_TEST(std::memcmp(image.data(), expected, 13) == 0);
  BOOST_TEST(image[13] == 0xEE);
}

BOOST_AUTO_TEST_CASE(blob_parts_take_their_data_through_the_address) {
  const char text[] = "hello blob";
  for (unsigned lenBytes = 1; lenBytes <= 4; ++lenBytes) {
    fielddef fd = makeField(ft_mytext, static_cast<unsigned short>(8 + lenBytes), 20);
    bytes slot(8 + lenBytes, 0);
    slot[0] = 10;
    fd.setBlobDataPtr(slot.data(), reinterpret_cast<const unsigned char*>(text));
    BOOST_TEST(fd.blobLenBytes() == lenBytes);
    BOOST_TEST(fd.blobDataLen(slot.data()) == 10u);
    BOOST_TEST(static_cast<const void*>(fd.blobDataPtr(slot.data())) == static_cast<const void*>(text));
    std::size_t part = 0;
    bytes image = keyImage(fd, slot.data(), 40, &part);
    BOOST_TEST(part == 2u + 20 - lenBytes);
    BOOST_TEST(image[0] == 10);
    BOOST_TEST(image[1] == 0);
    BOOST_TEST(std::memcmp(&image[2], text, 10) == 0);
    for (std::size_t i = 12; i < part; ++i) BOOST_TEST_REQUIRE(image[i] == 0);
    BOOST_TEST(image[part] == 0xEE);
  }

  // A blob longer than the part's room is cut to the room.
  fielddef fd = makeField(ft_myblob, 10, 8);
  bytes slot(10, 0);
  slot[0] = 10;
  fd.setBlobDataPtr(slot.data(), reinterpret_cast<const unsigned char*>(text));
  std::size_t part = 0;
  bytes image = keyImage(fd, slot.data(), 16, &part);
  BOOST_TEST(part == 8u);
  BOOST_TEST(image[0] == 6);
  BOOST_TEST(std::memcmp(&image[2], text, 6) == 0);
  BOOST_TEST(image[8] == 0xEE);

  // A slot with a length but without an address gives an empty part.
  fd.setBlobDataPtr(slot.data(), nullptr);
  image = keyImage(fd, slot.data(), 16, &part);
  BOOST_TEST(part == 8u);
  BOOST_TEST(image[0] == 0);
}

BOOST_AUTO_TEST_CASE(a_bounded_copy_stops_at_the_end_of_the_buffer) {
  // Three myVarChar parts of 300 bytes into a 1023-byte key buffer.
  bytes value(302, 0);
  value[0] = 44;
  value[1] = 1;  // 300 bytes used
  for (int i = 0; i < 300; ++i) value[2 + i] = static_cast<unsigned char>('a' + i % 26);
  fielddef fd = makeField(ft_myvarchar, 302);
  bytes buffer(1023 + 8, 0xEE);
  unsigned char* const end = buffer.data() + 1023;
  unsigned char* p = buffer.data();
  for (int segment = 0; segment < 4; ++segment) p = fd.keyCopy(p, value.data(), end);
  BOOST_TEST(static_cast<void*>(p) == static_cast<void*>(end));
  for (std::size_t i = 1023; i < buffer.size(); ++i) BOOST_TEST(buffer[i] == 0xEE);
  // Parts of 302 bytes: the fourth starts at 906 and is cut after 117.
  BOOST_TEST(buffer[906] == 44);
  BOOST_TEST(buffer[907] == 1);
  BOOST_TEST(buffer[1022] == value[2 + 114]);

  // A part that starts at the end writes nothing.
  BOOST_TEST(static_cast<void*>(fd.keyCopy(end, value.data(), end)) == static_cast<void*>(end));
  BOOST_TEST(buffer[1023] == 0xEE);
}

BOOST_AUTO_TEST_CASE(data_lengths_of_a_value) {
  const unsigned char oneByte[] = {7, 0};
  const unsigned char twoBytes[] = {0x2C, 0x01};
  BOOST_TEST(makeField(ft_lstring, 20).dataLen(oneByte) == 7u);
  BOOST_TEST(makeField(ft_myvarchar, 256).dataLen(twoBytes) == 300u);
  BOOST_TEST(makeField(ft_zstring, 20).dataLen(oneByte) == 20u);
  BOOST_TEST(makeField(ft_lstring, 300).varLenBytes() == 2);
  BOOST_TEST(makeField(ft_lstring, 300).keyFromVarlen() == 0);
  BOOST_TEST(makeField(ft_integer, 4).blobDataLen(oneByte) == 4u);
  BOOST_TEST(static_cast<const void*>(makeField(ft_integer, 4).blobDataPtr(oneByte)) == nullptr);
  // A blob slot of an impossible width reads as having no length bytes,
  // and no address: a slot of 4 bytes has no room for one.
  BOOST_TEST(makeField(ft_mytext, 8).blobLenBytes() == 0u);
  BOOST_TEST(makeField(ft_mytext, 13).blobLenBytes() == 0u);
  const bytes shortSlot = {1, 2, 3, 4};
  const fielddef shortBlob = makeField(ft_myblob, 4);
  BOOST_TEST(static_cast<const void*>(shortBlob.blobDataPtr(shortSlot.data())) == nullptr);
  bytes written = shortSlot;
  shortBlob.setBlobDataPtr(written.data(), shortSlot.data());
  BOOST_TEST(written == shortSlot);
}

BOOST_AUTO_TEST_CASE(a_variable_field_without_room_for_its_prefix_is_an_empty_part) {
  // A stored definition of a myVarChar .. myWVarBinary field of length 0 or
  // 1 (prefix only) with a key length: the field holds no value, and the
  // bytes behind it belong to other fields or to nobody.
  for (unsigned char type : {ft_myvarchar, ft_myvarbinary, ft_mywvarchar, ft_mywvarbinary}) {
    for (unsigned short len : {0, 1}) {
      BOOST_TEST_CONTEXT("type " << int(type) << " len " << len) {
        const fielddef fd = makeField(type, len, 100);
        const bytes behind(120, 0x63);  // the record's bytes from the field on
        std::size_t part = 0;
        const bytes image = keyImage(fd, behind.data(), 128, &part);
        BOOST_TEST(part == fd.keyPartLength());
        BOOST_TEST(image[0] == 0);
        BOOST_TEST(image[1] == 0);
        BOOST_TEST(std::count(image.begin() + 2, image.begin() + part, 0x63) == 0);
      }
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
