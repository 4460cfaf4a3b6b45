// Checks that key bytes made from record fields sort, under plain byte comparison, in the order of
// the values they stand for. Small helpers lay out field bytes as a record holds them, and
// normalised() takes them through appendKeyPart to a key image and through appendNormalised to a
// comparable string. The ordering and equality cases compare only those strings. The others hold
// the key image against fielddef::keyCopy, pass blob data apart from the field, and pin which
// segments segmentIsUsable turns down.
#define BOOST_TEST_MODULE engine core
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "qlm/db/engine/core/key_format.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace core = qlm::db::engine::core;
namespace nubo = qlm::db::protocol::nubo;

namespace {

// Copies the value's bytes in the machine's own order, so on a little-endian machine int16 255 is
// FF 00 and 256 is 00 01, which raw comparison would put the wrong way round. The width of T
// becomes the field length, so integer literals need T spelled out.
template <typename T>
std::string bytesOf(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Field bytes of a length-prefixed value in a field of `length` bytes.
std::string prefixed(const std::string& text, unsigned length) {
  // The zero fill is what follows the text in the field. The text must fit in length minus the
  // prefix, since the copy below has no bound of its own.
  std::string field(length, '\0');
  const unsigned prefix = length > 255 ? 2 : 1;
  // Low count byte first: 256 characters in a 300-byte field give 00 01, so only the second byte
  // tells them from an empty value.
  field[0] = static_cast<char>(text.size() & 0xFF);
  if (prefix == 2) field[1] = static_cast<char>(text.size() >> 8);
  std::memcpy(&field[prefix], text.data(), text.size());
  return field;
}

// The zero fill ends the text only when it is shorter than the field; a text of full length or
// more is cut and has no terminator.
std::string padded(const std::string& text, unsigned length) {
  std::string field(length, '\0');
  std::memcpy(&field[0], text.data(), std::min<std::size_t>(text.size(), length));
  return field;
}

// Works for ASCII only, where the high byte of each UTF-16 unit is zero. The low byte comes first,
// and the result is twice as long: "AAA" fills a 6-byte field.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string normalised(const core::keySegmentSpec& s, const std::string& field) {
  std::string image, out;
  core::appendKeyPart(s, reinterpret_cast<const std::uint8_t*>(field.data()), image);
  // appendNormalised receives a bare pointer without a size, so a short image has to stop the test
  // here, before it is read.
  BOOST_REQUIRE_EQUAL(image.size(), core::keyPartSize(s));
  core::appendNormalised(s, reinterpret_cast<const std::uint8_t*>(image.data()), out);
  return out;
}

// Leaves keyLength alone; a test that wants to set the key part's own length does so on the
// result.
core::keySegmentSpec seg(std::uint8_t type, std::uint16_t length, std::uint16_t flags = 0) {
  core::keySegmentSpec s;
  s.type = type;
  s.length = length;
  s.flags = flags;
  return s;
}

// For a descending segment the values are listed in key order, the largest first: 10, 0, -10.
struct orderCase {
  const char* name;
  core::keySegmentSpec segment;
  std::vector<std::string> ascending;  // field bytes, strictly ascending
};

}  // namespace

BOOST_AUTO_TEST_SUITE(key_format)

BOOST_AUTO_TEST_CASE(each_type_orders_by_value) {
  // Neighbours are chosen where a wrong rule would show: 255 and 256 cross a byte, and "a", "a\0",
  // "a\1" need a shorter value to sort before its own continuation. In the lstring row the literal
  // "a\0" ends at its zero byte and gives a count of 1, so replace() sets the count to 2. Dates
  // are day, month, then year low byte first: 1F 0C D0 07 is 31 December 2000, and the next value
  // is 1 January 2001.
  const std::vector<orderCase> cases = {
      {"int8", seg(nubo::ft_integer, 1), {bytesOf<int8_t>(-128), bytesOf<int8_t>(-1), bytesOf<int8_t>(0), bytesOf<int8_t>(127)}},
      {"int16", seg(nubo::ft_integer, 2), {bytesOf<int16_t>(-300), bytesOf<int16_t>(-1), bytesOf<int16_t>(0), bytesOf<int16_t>(255), bytesOf<int16_t>(256)}},
      {"int32", seg(nubo::ft_integer, 4), {bytesOf<int32_t>(INT32_MIN), bytesOf<int32_t>(-70000), bytesOf<int32_t>(-1), bytesOf<int32_t>(0), bytesOf<int32_t>(9), bytesOf<int32_t>(10), bytesOf<int32_t>(65536)}},
      {"int64", seg(nubo::ft_integer, 8), {bytesOf<int64_t>(INT64_MIN), bytesOf<int64_t>(-1), bytesOf<int64_t>(1), bytesOf<int64_t>(1LL << 40)}},
      {"autoinc", seg(nubo::ft_autoinc, 4), {bytesOf<int32_t>(-5), bytesOf<int32_t>(3)}},
      {"uint16", seg(nubo::ft_uinteger, 2), {bytesOf<uint16_t>(0), bytesOf<uint16_t>(255), bytesOf<uint16_t>(256), bytesOf<uint16_t>(65535)}},
      {"uint32", seg(nubo::ft_autoIncUnsigned, 4), {bytesOf<uint32_t>(1), bytesOf<uint32_t>(0x80000000u), bytesOf<uint32_t>(0xFFFFFFFFu)}},
      {"float", seg(nubo::ft_float, 4), {bytesOf(-1e10f), bytesOf(-2.5f), bytesOf(-0.5f), bytesOf(0.0f), bytesOf(0.25f), bytesOf(3.0f), bytesOf(1e20f)}},
      {"double", seg(nubo::ft_float, 8), {bytesOf(-1e300), bytesOf(-1.0), bytesOf(0.0), bytesOf(1e-300), bytesOf(2.0)}},
      {"string", seg(nubo::ft_string, 4), {"AAAA", "AAAB", "AB  ", "B   "}},
      {"zstring", seg(nubo::ft_zstring, 8), {padded("", 8), padded("a", 8), padded("ab", 8), padded("abc", 8), padded("b", 8)}},
      {"lstring", seg(nubo::ft_lstring, 8), {prefixed("", 8), prefixed("a", 8), prefixed("a\0", 8).replace(0, 1, 1, '\2'), prefixed("ab", 8), prefixed("b", 8)}},
      {"wstring", seg(nubo::ft_wstring, 6), {utf16("AAA"), utf16("AAB"), utf16("B  ")}},
      {"wzstring", seg(nubo::ft_wzstring, 8), {padded(utf16(""), 8), padded(utf16("a"), 8), padded(utf16("ab"), 8), padded(utf16("b"), 8)}},
      {"myvarchar", seg(nubo::ft_myvarchar, 20), {prefixed("", 20), prefixed("a", 20), prefixed(std::string("a\0", 2), 20), prefixed("a\1", 20), prefixed("ab", 20), prefixed("b", 20)}},
      {"myvarchar long", seg(nubo::ft_myvarchar, 300), {prefixed("", 300), prefixed(std::string(256, 'a'), 300), prefixed(std::string(256, 'a') + "b", 300), prefixed("b", 300)}},
      {"myvarbinary", seg(nubo::ft_myvarbinary, 10), {prefixed("", 10), prefixed(std::string(1, '\0'), 10), prefixed(std::string(2, '\0'), 10), prefixed("\x01", 10), prefixed("\xFF", 10)}},
      {"mywvarchar", seg(nubo::ft_mywvarchar, 21), {prefixed(utf16(""), 21), prefixed(utf16("a"), 21), prefixed(utf16("ab"), 21), prefixed(utf16("b"), 21)}},
      {"date", seg(nubo::ft_date, 4), {std::string("\x1f\x0c\xd0\x07", 4), std::string("\x01\x01\xd1\x07", 4), std::string("\x02\x01\xd1\x07", 4), std::string("\x01\x02\xd1\x07", 4)}},
      {"descending int", seg(nubo::ft_integer, 4, nubo::keyFlagDescending), {bytesOf<int32_t>(10), bytesOf<int32_t>(0), bytesOf<int32_t>(-10)}},
      {"descending myvarchar", seg(nubo::ft_myvarchar, 20, nubo::keyFlagDescending), {prefixed("b", 20), prefixed("ab", 20), prefixed("a", 20), prefixed("", 20)}},
      {"case-insensitive zstring", seg(nubo::ft_zstring, 8, nubo::keyFlagNoCase), {padded("abc", 8), padded("ABD", 8), padded("b", 8)}},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.name) {
      BOOST_REQUIRE(core::segmentIsUsable(c.segment));
      // Strict order between neighbours is enough, as it carries over to the whole list.
      // std::string compares its characters as unsigned bytes, so FF sorts after 01.
      for (std::size_t i = 1; i < c.ascending.size(); ++i) {
        BOOST_TEST_CONTEXT("value " << i) {
          BOOST_TEST(normalised(c.segment, c.ascending[i - 1]).compare(normalised(c.segment, c.ascending[i])) < 0);
        }
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(case_insensitive_values_are_equal) {
  BOOST_TEST(normalised(seg(nubo::ft_zstring, 8, nubo::keyFlagNoCase), padded("MiXed", 8)) ==
             normalised(seg(nubo::ft_zstring, 8, nubo::keyFlagNoCase), padded("mixed", 8)));
  BOOST_TEST(normalised(seg(nubo::ft_myvarchar, 20, nubo::keyFlagNoCase), prefixed("AbC", 20)) ==
             normalised(seg(nubo::ft_myvarchar, 20, nubo::keyFlagNoCase), prefixed("aBc", 20)));
  // Without the flag, case must still tell two keys apart.
  BOOST_TEST(normalised(seg(nubo::ft_zstring, 8), padded("A", 8)) !=
             normalised(seg(nubo::ft_zstring, 8), padded("a", 8)));
}

// A shorter first segment must not let the second segment's bytes decide.
BOOST_AUTO_TEST_CASE(segments_do_not_run_into_each_other) {
  const auto text = seg(nubo::ft_myvarchar, 10);
  const auto number = seg(nubo::ft_integer, 4);
  auto key = [&](const std::string& t, std::int32_t n) {
    std::string out = normalised(text, prefixed(t, 10));
    out += normalised(number, bytesOf(n));
    return out;
  };
  // The text has to decide although the numbers point the other way. If "a" left no mark of its
  // end, the first byte of the number would be compared with the "b" of "ab".
  BOOST_TEST(key("a", 0x7FFFFFFF).compare(key("ab", -5)) < 0);
  // With equal texts the decision passes to the number.
  BOOST_TEST(key("a", 1).compare(key("a", 2)) < 0);
}

// The engine builds key images exactly as the library does.
BOOST_AUTO_TEST_CASE(key_parts_match_the_library_key_image) {
  struct fieldCase {
    std::uint8_t type;
    std::uint16_t length;
    std::uint16_t keylen;
    std::string value;
  };
  // Values fill the whole field, as both sides read from it. The last row has 19 characters
  // against a keylen of 10, so the key part must cut the value.
  const std::vector<fieldCase> cases = {
      {nubo::ft_integer, 4, 0, bytesOf<int32_t>(-77)},
      {nubo::ft_zstring, 33, 0, padded("velmar", 33)},
      {nubo::ft_lstring, 10, 0, prefixed("abc", 10)},
      {nubo::ft_myvarchar, 11, 0, prefixed("abc", 11)},
      {nubo::ft_myvarchar, 300, 0, prefixed("abc", 300)},
      {nubo::ft_mywvarchar, 41, 0, prefixed(utf16("wide"), 41)},
      {nubo::ft_myvarchar, 40, 10, prefixed("longer than the key", 40)},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT("type " << int(c.type) << " len " << c.length) {
      nubo::fielddef field;
      std::memset(&field, 0, sizeof field);
      field.type = c.type;
      field.len = c.length;
      field.keylen = c.keylen;
      // Filled with a byte other than zero, so that a byte keyCopy leaves unwritten differs from
      // the zero padding expected of a key part.
      std::string library(field.keyPartLength(), '\x55');
      auto* to = reinterpret_cast<unsigned char*>(&library[0]);
      field.keyCopy(to, reinterpret_cast<const unsigned char*>(c.value.data()));

      core::keySegmentSpec s = seg(c.type, c.length);
      s.keyLength = c.keylen;
      std::string ours;
      core::appendKeyPart(s, reinterpret_cast<const std::uint8_t*>(c.value.data()), ours);
      // String equality also compares the sizes, so keyPartLength is checked against what
      // appendKeyPart appended.
      BOOST_TEST(ours == library);
    }
  }
}

// Blob key parts come in the key-copy form; a count beyond the part's room
// is clamped, never read past the part.
BOOST_AUTO_TEST_CASE(blob_key_parts) {
  auto s = seg(nubo::ft_mytext, 10);  // 2 length bytes: 8 bytes of key data
  BOOST_REQUIRE(core::segmentIsUsable(s));
  BOOST_TEST(core::keyPartSize(s) == 10u);
  const std::string abc = "abc";
  std::string image;
  // The field pointer may be null here because the blob's data and its count are passed
  // separately.
  core::appendKeyPart(s, nullptr, image, reinterpret_cast<const std::uint8_t*>(abc.data()), 3);
  // The count 3 comes low byte first, then the text, then zeros up to 10 bytes. The literal is
  // split because a, b and c are hex digits and would otherwise join the \x00 escape; the explicit
  // 10 keeps the embedded zeros.
  BOOST_TEST(image == std::string("\x03\x00" "abc\0\0\0\0\0", 10));
  std::string lying = image;
  lying[0] = '\x7F';  // claims more bytes than the part holds
  std::string a, b;
  core::appendNormalised(s, reinterpret_cast<const std::uint8_t*>(lying.data()), a);
  // The count claims 127 bytes where the part has room for 8. The limit allows two output bytes
  // for each of those 8 and 2 more, 18 in all.
  BOOST_TEST(a.size() <= 2u * 8 + 2);
  core::appendNormalised(s, reinterpret_cast<const std::uint8_t*>(image.data()), b);
  // Clamped to 8, the value is "abc" and five zero bytes, which is longer than "abc" and so sorts
  // after it.
  BOOST_TEST(a.compare(b) > 0);
}

BOOST_AUTO_TEST_CASE(unusable_segments_are_refused) {
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_integer, 3)));
  // A counter counts in 2, 4 or 8 bytes; a plain integer may take one.
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_autoinc, 1)));
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_autoIncUnsigned, 1)));
  BOOST_TEST(core::segmentIsUsable(seg(nubo::ft_integer, 1)));
  BOOST_TEST(core::segmentIsUsable(seg(nubo::ft_autoIncUnsigned, 2)));
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_float, 6)));
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_string, 0)));
  core::keySegmentSpec tooLong = seg(nubo::ft_string, 4);
  // One byte more than the 4-byte field has to give.
  tooLong.keyLength = 5;
  BOOST_TEST(!core::segmentIsUsable(tooLong));
  // Split like the 10-byte field above, with 8 bytes after the length bytes, 13 would mean 5
  // length bytes; MySQL blobs have 1 to 4.
  BOOST_TEST(!core::segmentIsUsable(seg(nubo::ft_myblob, 13)));
}

BOOST_AUTO_TEST_SUITE_END()
