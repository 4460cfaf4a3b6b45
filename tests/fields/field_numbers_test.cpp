// Integers, floating point, packed and zoned decimals, currency and byte
// blocks: encodings, limits and the text both forms give.

#include <cmath>
#include <limits>

#include "field_fixture.h"

namespace qlm_test {
namespace {

// One row of integers_by_length: a value written with setInt64, the exact bytes that must result,
// and what each getter must then read from them. The getters have columns of their own because
// their results part ways once a value needs more than 32 bits or the type is unsigned.
struct integerCase {
  const char* name;
  unsigned type;
  unsigned len;
  std::int64_t input;   // through setInt64
  // The whole field, lowest byte first. 70000 is 0x11170; two bytes keep 0x1170, stored as 70 11
  // and read back as 4464.
  std::string expected;
  // For integer fields getLong takes the low 32 bits and does not clamp: 2^32 + 5 reads as 5, and
  // INT64_MAX reads as -1.
  int asLong;
  // An 8-byte unsigned field of all ones reads as -1 here, while the double and the text still
  // give 18446744073709551615.
  std::int64_t as64;
  double asDouble;
  const char* text;
};

const std::int64_t two32 = std::int64_t(1) << 32;

const integerCase integerCases[] = {
    {"2-byte Integer keeps the low 16 bits", ft_integer, 2, 70000, bytes({0x70, 0x11}), 4464, 4464,
     4464, "4464"},
    {"8-byte Integer -1", ft_integer, 8, -1, std::string(8, '\xff'), -1, -1, -1, "-1"},
    {"8-byte Integer above 32 bits", ft_integer, 8, two32 + 5, bytes({5, 0, 0, 0, 1, 0, 0, 0}), 5,
     two32 + 5, double(two32 + 5), "4294967301"},
    {"3-byte Integer sign-extends bit 23", ft_integer, 3, -2, bytes({0xFE, 0xFF, 0xFF}), -2, -2, -2,
     "-2"},
    {"1-byte AutoIncrement", ft_autoinc, 1, -128, bytes({0x80}), -128, -128, -128, "-128"},
    {"4-byte Unsigned Binary all ones reads unsigned", ft_uinteger, 4, 0xFFFFFFFFll,
     std::string(4, '\xff'), -1, 4294967295ll, 4294967295.0, "4294967295"},
    {"8-byte Unsigned Binary 2^32", ft_uinteger, 8, two32, bytes({0, 0, 0, 0, 1, 0, 0, 0}), 0, two32,
     double(two32), "4294967296"},
    {"8-byte Unsigned Binary all ones", ft_autoIncUnsigned, 8, -1, std::string(8, '\xff'), -1, -1,
     18446744073709551615.0, "18446744073709551615"},
    {"2-byte Logical", ft_logical, 2, 1, bytes({1, 0}), 1, 1, 1, "1"},
    {"1-byte Integer at its top", ft_integer, 1, 127, bytes({0x7F}), 127, 127, 127, "127"},
    {"2-byte Integer at its bottom", ft_integer, 2, -32768, bytes({0x00, 0x80}), -32768, -32768,
     -32768, "-32768"},
    {"4-byte Integer at its bottom", ft_integer, 4, INT32_MIN, bytes({0, 0, 0, 0x80}), INT32_MIN,
     INT32_MIN, INT32_MIN, "-2147483648"},
    {"8-byte Integer at its top", ft_integer, 8, INT64_MAX,
     bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1, INT64_MAX, 9223372036854775807.0,
     "9223372036854775807"},
    {"8-byte Integer at its bottom", ft_integer, 8, INT64_MIN, bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), 0,
     INT64_MIN, -9223372036854775808.0, "-9223372036854775808"},
    {"1-byte Unsigned Binary at its top", ft_uinteger, 1, 255, bytes({0xFF}), 255, 255, 255, "255"},
    {"5-byte Integer stores nothing", ft_integer, 5, 7, std::string(5, '\0'), 0, 0, 0, "0"},
};

BOOST_AUTO_TEST_CASE(integers_by_length)
{
  for (const integerCase& c : integerCases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      fieldFixture f(c.type, c.len);
      // The 5-byte row depends on this: its setter returns 0 but writes nothing, so the zeros it
      // expects must be there beforehand.
      f.clear();
      BOOST_CHECK_EQUAL(f.value().setInt64(c.input), 0);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
      BOOST_CHECK_EQUAL(f.value().getLong(), c.asLong);
      BOOST_CHECK_EQUAL(f.value().getInt64(), c.as64);
      BOOST_CHECK_EQUAL(f.value().getDouble(), c.asDouble);
      BOOST_CHECK_EQUAL(std::string(f.value().textA()), c.text);
      BOOST_CHECK_EQUAL(utf8(f.value().textW()), c.text);
      // The text goes back in as it came out.
      f.clear();
      f.value().setTextA(c.text);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
    }
  }
}

// The text is about 1e20, above both INT64_MAX (about 9.2e18) and the unsigned top (about 1.8e19),
// so the result must stick at the limit of the field's type and not wrap.
BOOST_AUTO_TEST_CASE(integer_texts_beyond_64_bits_saturate)
{
  fieldFixture f(ft_integer, 8);
  f.value().setTextA("99999999999999999999");
  BOOST_CHECK_EQUAL(f.value().getInt64(), INT64_MAX);
  // The wide form also shows how a number is picked out of text: leading blanks are skipped and
  // the x ends it.
  f.value().setTextW(L"  -99999999999999999999x");
  BOOST_CHECK_EQUAL(f.value().getInt64(), INT64_MIN);
  fieldFixture u(ft_uinteger, 8);
  u.value().setTextA("99999999999999999999");
  BOOST_CHECK_EQUAL(std::string(u.value().textA()), "18446744073709551615");
}

// A negative int is sign-extended to the full eight bytes. In a 2-byte unsigned field the same -1
// keeps only its low 16 bits, which read back as 65535.
BOOST_AUTO_TEST_CASE(int_setter_and_getter_pairs)
{
  fieldFixture f(ft_integer, 8);
  f.value().setInt(-1);
  BOOST_CHECK_EQUAL(f.stored(), std::string(8, '\xff'));
  fieldFixture u(ft_uinteger, 2);
  u.value().setInt(-1);
  BOOST_CHECK_EQUAL(u.value().getLong(), 65535);
}

// Covers both directions: a double set into an integer field, then a double field read through the
// integer getters. NaN becomes 0, values out of range stop at the nearest limit, and fractions are
// cut toward zero. A bare C++ cast would be undefined for NaN and for 1e300.
BOOST_AUTO_TEST_CASE(doubles_to_integers_are_clamped)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fieldFixture f(ft_integer, 8);
  f.value().setDouble(nan);
  BOOST_CHECK_EQUAL(f.value().getInt64(), 0);
  f.value().setDouble(1e300);
  BOOST_CHECK_EQUAL(f.value().getInt64(), std::numeric_limits<std::int64_t>::max());
  f.value().setDouble(-1e300);
  BOOST_CHECK_EQUAL(f.value().getInt64(), std::numeric_limits<std::int64_t>::min());
  f.value().setDouble(-7.9);
  BOOST_CHECK_EQUAL(f.value().getInt64(), -7);

  fieldFixture d(ft_float, 8);
  d.value().setDouble(1e300);
  // Here getLong clamps to the int range, unlike on an integer field, where it takes the low 32
  // bits.
  BOOST_CHECK_EQUAL(d.value().getLong(), std::numeric_limits<int>::max());
  BOOST_CHECK_EQUAL(d.value().getInt64(), std::numeric_limits<std::int64_t>::max());
  d.value().setDouble(nan);
  BOOST_CHECK_EQUAL(d.value().getLong(), 0);
  d.value().setDouble(-2.5);
  BOOST_CHECK_EQUAL(d.value().getInt64(), -2);
}

struct realCase {
  const char* name;
  unsigned type;
  unsigned len;
  unsigned decimals;
  double input;
  std::string expected;
  // Differs from input where the type rounds: Currency keeps four decimals, so -1.23456 comes back
  // as -1.2346.
  double readBack;
  const char* text;
};

// Currency is a 64-bit integer of ten-thousandths: 12.3456 is 123456, or 0x1E240, stored as 40 E2
// 01. Packed types hold two digits a byte and end in a sign nibble, C for plus and D for minus, so
// 123.45 becomes 12 34 5C. Numeric and Numericsa fold the sign into the last digit: a final 4 is D
// or T when positive, and t in a negative Numericsa. Numericsts spends its last byte on the sign,
// which leaves five digits in six bytes.
const realCase realCases[] = {
    {"Float 2.5", ft_float, 4, 0, 2.5, bytes({0, 0, 0x20, 0x40}), 2.5, "2.5"},
    {"BFloat 100", ft_bfloat, 8, 0, 100, bytes({0, 0, 0, 0, 0, 0, 0x59, 0x40}), 100, "100"},
    {"Currency", ft_currency, 8, 0, 12.3456, bytes({0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}), 12.3456,
     "12.3456"},
    {"Currency negative rounds to nearest", ft_currency, 8, 0, -1.23456,
     bytes({0xC6, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1.2346, "-1.2346"},
    {"Money", ft_money, 6, 2, 123.45, bytes({0, 0, 0, 0x12, 0x34, 0x5C}), 123.45, "123.45"},
    {"Money negative", ft_money, 6, 2, -123.45, bytes({0, 0, 0, 0x12, 0x34, 0x5D}), -123.45,
     "-123.45"},
    {"Money 3 reads with its decimals", ft_money, 6, 2, 3, bytes({0, 0, 0, 0, 0x30, 0x0C}), 3, "3.00"},
    {"Decimal without decimals", ft_decimal, 6, 0, 12345, bytes({0, 0, 0, 0x12, 0x34, 0x5C}), 12345,
     "12345"},
    {"Decimal widest", ft_decimal, 2, 0, 999, bytes({0x99, 0x9C}), 999, "999"},
    {"Numeric", ft_numeric, 6, 2, 12.34, "00123D", 12.34, "12.34"},
    {"Numeric negative", ft_numeric, 6, 2, -12.30, "00123}", -12.3, "-12.30"},
    {"Numericsa", ft_numericsa, 6, 2, 12.34, "00123T", 12.34, "12.34"},
    {"Numericsa negative", ft_numericsa, 6, 2, -12.34, "00123t", -12.34, "-12.34"},
    {"Numericsts", ft_numericsts, 6, 2, -1.5, "00150-", -1.5, "-1.50"},
    {"Numericsts widest", ft_numericsts, 6, 2, 999.99, "99999+", 999.99, "999.99"},
};

BOOST_AUTO_TEST_CASE(real_valued_encodings)
{
  for (const realCase& c : realCases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      fieldFixture f(c.type, c.len, csSjis, c.decimals);
      BOOST_CHECK_EQUAL(f.value().setDouble(c.input), 0);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
      // The tolerance is a percentage, so 1e-9 allows only floating-point noise.
      BOOST_CHECK_CLOSE(f.value().getDouble(), c.readBack, 1e-9);
      BOOST_CHECK_EQUAL(std::string(f.value().textA()), c.text);
      BOOST_CHECK_EQUAL(utf8(f.value().textW()), c.text);
      f.clear();
      // Overwrites the field through the wide setter first, so the bytes checked below can only
      // come from the narrow text.
      BOOST_CHECK_EQUAL(f.value().setTextW(L"0"), 0);
      f.value().setTextA(c.text);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
      BOOST_CHECK_EQUAL(f.value().getLong(), static_cast<int>(c.readBack));
    }
  }
}

// A value that does not fit is reported and replaced by zero in the type's own form, never stored
// with digits missing. Two packed bytes hold three digits, so 1000 fails; three Money bytes hold
// five, but 1000 with two decimals needs six. Infinity and NaN take the same path. Packed zero is
// all zero bytes here, without a C sign nibble.
BOOST_AUTO_TEST_CASE(decimals_that_do_not_fit_give_a_status)
{
  struct overflow {
    unsigned type, len, decimals;
    double value;
    std::string expected;
  } cases[] = {
      {ft_decimal, 2, 0, 1000, std::string(2, '\0')},
      {ft_money, 3, 2, 1000, std::string(3, '\0')},
      {ft_decimal, 4, 0, std::numeric_limits<double>::infinity(), std::string(4, '\0')},
      {ft_numeric, 4, 0, 12345, "000{"},
      {ft_numericsts, 6, 2, 1234.56, "00000+"},
      {ft_numericsa, 3, 0, std::nan(""), "00P"},
  };
  for (const overflow& c : cases) {
    BOOST_TEST_CONTEXT("type " << c.type << " value " << c.value)
    {
      fieldFixture f(c.type, c.len, csSjis, c.decimals);
      BOOST_CHECK_EQUAL(f.value().setDouble(c.value), fieldStatusValueNotRight);
      BOOST_CHECK_EQUAL(f.stored(), c.expected);
      BOOST_CHECK_EQUAL(f.value().getDouble(), 0);
    }
  }
}

// A nibble above 9 ends the number, and the digits before it count as they stand, without being
// scaled up for the lost places. The sign is still taken from the last nibble.
BOOST_AUTO_TEST_CASE(packed_decimal_reads_stop_at_a_bad_nibble)
{
  fieldFixture f(ft_decimal, 4, csSjis, 2);
  // Digits 1 2 E 4 5 6 7: the E ends the number before the point.
  f.fill(bytes({0x12, 0xE4, 0x56, 0x7C}));
  // Of seven digits two are decimals, so five places stand before the point; the E in the third
  // leaves 12, not 12000.
  BOOST_CHECK_EQUAL(f.value().getDouble(), 12);
  f.fill(bytes({0x12, 0x34, 0x5F, 0x7D}));  // F in the decimals, negative
  BOOST_CHECK_CLOSE(f.value().getDouble(), -12345.0, 1e-9);
}

// Numbers are written to text fields as decimal text, cut to the capacity, and the numeric getters
// parse that text again. A cut therefore changes the value read back.
BOOST_AUTO_TEST_CASE(numbers_into_text_fields)
{
  fieldFixture z(ft_zstring, 8);
  z.value().setInt(0);
  // An integer 0 is stored as empty text, not as "0".
  BOOST_CHECK_EQUAL(std::string(z.value().textA()), "");
  z.value().setInt(5);
  BOOST_CHECK_EQUAL(std::string(z.value().textA()), "5");
  z.value().setDouble(1.5);
  // Doubles are written with six decimals: "1.500000" has eight characters and this field holds
  // seven before its terminator.
  BOOST_CHECK_EQUAL(std::string(z.value().textA()), "1.50000");  // cut to the capacity
  BOOST_CHECK_EQUAL(z.value().getDouble(), 1.5);
  z.value().setInt64(-(two32 + 1));
  BOOST_CHECK_EQUAL(z.value().getInt64(), -429496);  // what fits of "-4294967297"
  fieldFixture w(ft_wstring, 40);
  w.value().setInt64(-(two32 + 1));
  BOOST_CHECK_EQUAL(w.value().getInt64(), -(two32 + 1));
  // A number parsed from text is clamped to the int range by getLong, not reduced to its low 32
  // bits.
  BOOST_CHECK_EQUAL(w.value().getLong(), std::numeric_limits<int>::min());
  w.value().setDouble(-2.25);
  BOOST_CHECK_EQUAL(utf8(w.value().textW()), "-2.250000");
  BOOST_CHECK_EQUAL(w.value().getDouble(), -2.25);

  fieldFixture l(ft_lstring, 8);
  l.fill(bytes({2, 'a', 'b'}));
  // Neither numeric setter touches an LString, so the text filled in above must survive both
  // calls.
  l.value().setInt(5);
  l.value().setDouble(5);
  BOOST_CHECK_EQUAL(std::string(l.value().textA()), "ab");
}

// Variable types copy the bytes behind a length prefix and cut them to the room left; a blob field
// stores only an address and a length. Types without a byte form refuse the call.
BOOST_AUTO_TEST_CASE(byte_blocks)
{
  const char data[] = "0123456789";
  fieldFixture v(ft_myvarbinary, 6);
  BOOST_CHECK_EQUAL(v.value().setBytes(data, 10), 0);
  BOOST_CHECK_EQUAL(v.stored(), bytes({5, '0', '1', '2', '3', '4'}));
  unsigned size = 0;
  // getBytes returns a pointer into the record, just past the one-byte prefix, not a copy.
  BOOST_CHECK_EQUAL(address(v.value().getBytes(size)), address(v.at() + 1));
  BOOST_CHECK_EQUAL(size, 5u);

  fieldFixture w(ft_mywvarchar, 300);
  w.value().setBytes(data, 4);
  // A 300-byte field needs a two-byte length prefix, so the data starts at offset 2.
  BOOST_CHECK_EQUAL(w.stored().substr(0, 6), bytes({4, 0, '0', '1', '2', '3'}));

  fieldFixture b(ft_myblob, 9);  // one length byte
  BOOST_CHECK_EQUAL(b.value().setBytes(data, 300), 0);
  // The low byte of 300 is 44, which would pass for a valid but wrong length.
  BOOST_CHECK_EQUAL(b.at()[0], 255);  // cut to what the length byte holds, not its low byte
  // The field refers to the caller's array, so that array must outlive every read of the field.
  BOOST_CHECK_EQUAL(address(b.value().getBytes(size)), address(data));
  BOOST_CHECK_EQUAL(size, 255u);

  fieldFixture i(ft_integer, 4);
  size = 77;
  BOOST_CHECK(i.value().getBytes(size) == nullptr);
  // On a type without a byte form getBytes returns null and leaves size alone, so callers must
  // test the pointer before using size.
  BOOST_CHECK_EQUAL(size, 77u);
  BOOST_CHECK_EQUAL(i.value().setBytes(data, 2), fieldStatusTypeNotSupported);
  // The refused call must leave even the fixture's initial bytes in place.
  BOOST_CHECK_EQUAL(i.stored(), std::string(4, static_cast<char>(staleByte)));
}

// With logicalToString on, only "yes" in any case sets the field. The match covers the whole text,
// so "YES " with a blank gives 0, and so does "1". With the option off, text is read and written
// as a number.
BOOST_AUTO_TEST_CASE(logical_as_text)
{
  fieldFixture f(ft_logical, 1);
  f.options.logicalToString = true;
  struct { const char* text; int stored; } cases[] = {
      {"yes", 1}, {"Yes", 1}, {"YES", 1}, {"YES ", 0}, {"1", 0}, {"no", 0}};
  for (const auto& c : cases) {
    f.value().setTextA(c.text);
    BOOST_CHECK_EQUAL(f.value().getLong(), c.stored);
  }
  f.value().setInt(1);
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "Yes");
  BOOST_CHECK_EQUAL(utf8(f.value().textW()), "Yes");
  f.value().setInt(0);
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "No");
  f.options.logicalToString = false;
  f.value().setTextW(L"1");
  BOOST_CHECK_EQUAL(std::string(f.value().textA()), "1");
}

}  // namespace
}  // namespace qlm_test
