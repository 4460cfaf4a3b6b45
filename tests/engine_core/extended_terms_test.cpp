// The conditions of an extended read judged against one record: typed
// comparisons, prefixes and whole values, field against field, and "and"
// binding tighter than "or". Requests are raw bytes as the library sends
// them, so the parser is part of every case.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "qlm/db/engine/core/extended_read.h"
#include "qlm/db/protocol/nubo/field_types.h"

namespace core = qlm::db::engine::core;
namespace nubo = qlm::db::protocol::nubo;

namespace {

// One condition of a request. requestOf writes its members in this order and checks none of them
// against each other, so a case can send whatever combination it needs.
struct term {
  std::uint8_t type;
  // Bytes of the record's value to compare, prefix byte included. It need not be the size of
  // `data`: a field-against-field term gives 11 here and carries two bytes.
  std::uint16_t length;
  std::uint16_t position;
  // 1 is equal, 2 greater, 3 less, 4 not equal, 5 at least, 6 at most. Adding 0x10 compares whole
  // values instead of prefixes, and 0x40 compares with another field.
  std::uint8_t comparison;
  // Joins this term to the next: 1 is "and", 2 is "or", 0 ends the list.
  std::uint8_t connector;
  std::string data;
};

// Copies in the host's byte order, which gives the low byte first on a little-endian machine.
void put16(std::string& o, std::uint16_t v) { o.append(reinterpret_cast<const char*>(&v), 2); }

std::string requestOf(const std::vector<term>& terms) {
  // The total length belongs here but is known only at the end, so two bytes are held for it and
  // overwritten last. One integer term makes 8 + 11 + 4 = 23 bytes.
  std::string r(2, '\0');
  r += "EG";
  put16(r, 0);
  put16(r, static_cast<std::uint16_t>(terms.size()));
  for (const term& t : terms) {
    r.push_back(static_cast<char>(t.type));
    put16(r, t.length);
    put16(r, t.position);
    r.push_back(static_cast<char>(t.comparison));
    r.push_back(static_cast<char>(t.connector));
    r += t.data;
  }
  // At most 10 rows, then no fields to return: these tests judge terms only.
  put16(r, 10);
  put16(r, 0);
  const auto total = static_cast<std::uint16_t>(r.size());
  std::memcpy(&r[0], &total, 2);
  return r;
}

template <class T>
std::string bytesOf(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// id Integer 4 @0, name ZString 10 @4, amount Numeric 5 @14, a and b
// myVarChar 11 @19 and @30 (one length byte), ratio Float 8 @41, small
// UInteger 2 @49.
enum : std::uint16_t { atId = 0, atName = 4, atAmount = 14, atA = 19, atB = 30, atRatio = 41, atSmall = 49 };

core::fileLayout layout() {
  core::fileLayout l;
  auto add = [&](std::uint16_t length, std::uint8_t type, std::uint32_t offset, std::uint8_t prefix) {
    core::fieldSlot s;
    s.length = length;
    s.type = type;
    s.offset = offset;
    s.prefixBytes = prefix;
    l.fields.push_back(s);
  };
  // The order of these calls gives each field its index, which field-against-field terms use: `a`
  // is 3 and `b` is 4. Each offset is the previous one plus its length, ending at 49 + 2 = 51.
  add(4, nubo::ft_integer, atId, 0);
  add(10, nubo::ft_zstring, atName, 0);
  add(5, nubo::ft_numeric, atAmount, 0);
  add(11, nubo::ft_myvarchar, atA, 1);
  add(11, nubo::ft_myvarchar, atB, 1);
  add(8, nubo::ft_float, atRatio, 0);
  add(2, nubo::ft_uinteger, atSmall, 0);
  l.recordLength = 51;
  l.unpackedLength = 51;
  return l;
}

std::string record(std::int32_t id) {
  std::string r(51, '\0');
  std::memcpy(&r[atId], &id, 4);
  std::memcpy(&r[atName], "abc\0xyz", 7);  // bytes after the terminator do not count
  std::memcpy(&r[atAmount], "0012J", 5);   // -121
  // The literal is split because a hex escape takes in every hex digit after it, and "abcdef"
  // would be swallowed.
  std::memcpy(&r[atA], "\x06" "abcdef", 7);
  // The two X bytes lie past the count of 6, so `a` and `b` are equal only if the comparison stops
  // at the count.
  std::memcpy(&r[atB], "\x06" "abcdefXX", 9);
  const double ratio = -2.5;
  std::memcpy(&r[atRatio], &ratio, 8);
  // Read as signed this would be -1, and the "65535 > 1" case would fail.
  const std::uint16_t small = 65535;
  std::memcpy(&r[atSmall], &small, 2);
  return r;
}

// Parsing and the layout check must both answer 0 before the terms are judged; a REQUIRE that
// fails ends the test case there.
bool meets(const std::vector<term>& terms, std::int32_t id = 3) {
  core::extendedRequest request;
  const std::string bytes = requestOf(terms);
  BOOST_REQUIRE_EQUAL(core::parseExtendedRequest(bytes, request), 0);
  const core::fileLayout l = layout();
  BOOST_REQUIRE_EQUAL(core::checkAgainstLayout(request, l), 0);
  const std::string r = record(id);
  return core::meetsTerms(request, l, reinterpret_cast<const std::uint8_t*>(r.data()), nullptr);
}

term idIs(std::int32_t v, std::uint8_t connector) {
  return {nubo::ft_integer, 4, atId, 1, connector, bytesOf(v)};
}

}  // namespace

BOOST_AUTO_TEST_SUITE(extended_terms)

BOOST_AUTO_TEST_CASE(and_binds_tighter_than_or) {
  // id = 3 or id = 4 and id = 5: only 3.
  const std::vector<term> orFirst = {idIs(3, 2), idIs(4, 1), idIs(5, 0)};
  // Strict left-to-right evaluation would give (3 or 4) and 5, refusing id 3.
  BOOST_TEST(meets(orFirst, 3));
  BOOST_TEST(!meets(orFirst, 4));
  BOOST_TEST(!meets(orFirst, 5));
  // id = 4 and id = 5 or id = 3: the same records.
  const std::vector<term> andFirst = {idIs(4, 1), idIs(5, 2), idIs(3, 0)};
  // Here the wrong grouping would be 4 and (5 or 3), which also refuses id 3.
  BOOST_TEST(meets(andFirst, 3));
  BOOST_TEST(!meets(andFirst, 4));
  // id >= 2 and id <= 4 or id = 9 and id = 9
  const std::vector<term> twoGroups = {{nubo::ft_integer, 4, atId, 5, 1, bytesOf(2)},
                                       {nubo::ft_integer, 4, atId, 6, 2, bytesOf(4)},
                                       idIs(9, 1), idIs(9, 0)};
  // Id 3 passes by the first pair alone and 9 by the second; 5 fails both.
  BOOST_TEST(meets(twoGroups, 3));
  BOOST_TEST(meets(twoGroups, 9));
  BOOST_TEST(!meets(twoGroups, 5));
}

BOOST_AUTO_TEST_CASE(typed_comparisons) {
  // Values are picked so that a comparison of the wrong kind gives the other answer: -2.5 > -3
  // fails on raw bits, and -121 < -111 fails on magnitudes. In the numeric text the last character
  // holds digit and sign, so "0010{" is +100 and "0011J" is -111. The field-against-field cases
  // carry a field index, not an offset: 4 names `b`, and 0 compares id with itself.
  struct { const char* what; term t; bool expected; } cases[] = {
      {"signed: 3 > -1", {nubo::ft_integer, 4, atId, 2, 0, bytesOf(-1)}, true},
      {"unsigned: 65535 > 1", {nubo::ft_uinteger, 2, atSmall, 2, 0, bytesOf(std::uint16_t(1))}, true},
      {"float: -2.5 < 1", {nubo::ft_float, 8, atRatio, 3, 0, bytesOf(1.0)}, true},
      {"float: -2.5 > -3", {nubo::ft_float, 8, atRatio, 2, 0, bytesOf(-3.0)}, true},
      {"numeric: -121 < 100", {nubo::ft_numeric, 5, atAmount, 3, 0, "0010{"}, true},
      {"numeric: -121 < -111", {nubo::ft_numeric, 5, atAmount, 3, 0, "0011J"}, true},
      {"numeric: -121 = -121", {nubo::ft_numeric, 5, atAmount, 1, 0, "0012J"}, true},
      {"zstring within its terminator", {nubo::ft_zstring, 10, atName, 1, 0, std::string("abc\0\0\0\0\0\0\0", 10)}, true},
      {"zstring prefix", {nubo::ft_zstring, 2, atName, 1, 0, "ab"}, true},
      {"zstring prefix, not equal", {nubo::ft_zstring, 2, atName, 4, 0, "ab"}, false},
      {"empty prefix matches", {nubo::ft_zstring, 0, atName, 1, 0, ""}, true},
      {"varchar prefix", {nubo::ft_myvarchar, 4, atA, 1, 0, "\x03" "abc"}, true},
      {"varchar whole value differs", {nubo::ft_myvarchar, 4, atA, 0x11, 0, "\x03" "abc"}, false},
      {"varchar whole value", {nubo::ft_myvarchar, 7, atA, 0x11, 0, "\x06" "abcdef"}, true},
      {"varchar whole value orders by count", {nubo::ft_myvarchar, 8, atA, 0x13, 0, "\x07" "abcdefa"}, true},
      {"varchar field against field by count", {nubo::ft_myvarchar, 11, atA, 0x41, 0, std::string("\x04\x00", 2)}, true},
      {"integer field against field", {nubo::ft_integer, 4, atId, 0x44, 0, std::string("\x00\x00", 2)}, false},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.what) { BOOST_TEST(meets({c.t}) == c.expected); }
  }
}

// The library's request for "id >= 10 and id < 20000" on a record of 45
// bytes, byte for byte.
BOOST_AUTO_TEST_CASE(reads_the_library_request) {
  const unsigned char bytes[] = {0x26, 0x00, 0x45, 0x47, 0x01, 0x00, 0x02, 0x00,
                                 0x01, 0x04, 0x00, 0x00, 0x00, 0x05, 0x01, 0x0A, 0x00, 0x00, 0x00,
                                 0x01, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x20, 0x4E, 0x00, 0x00,
                                 0x5D, 0x04, 0x01, 0x00, 0x2D, 0x00, 0x00, 0x00};
  core::extendedRequest request;
  // The length is passed explicitly because the request contains zero bytes, where a plain C
  // string would end.
  BOOST_REQUIRE_EQUAL(core::parseExtendedRequest(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes), request), 0);
  BOOST_TEST(!request.examineCurrent);
  // This and the row limit below differ from the 0 and 10 that requestOf writes, so these header
  // values are checked only here.
  BOOST_TEST(request.rejectCount == 1);
  BOOST_REQUIRE(request.terms.size() == 2u);
  BOOST_TEST(request.terms[0].comparison == 5);
  BOOST_TEST(request.terms[1].comparison == 3);
  BOOST_TEST(request.maxRows == 1117);
  BOOST_REQUIRE(request.fields.size() == 1u);
  BOOST_TEST(request.fields[0].length == 45);
}

BOOST_AUTO_TEST_SUITE_END()
