// Setters on fields whose stored definition cannot hold what they write:
// each answers a status and leaves the field's bytes (and everything around
// them, which the fixture's guards check) as they were.

#include <boost/test/unit_test.hpp>

#include "field_fixture.h"

using namespace qlm_test;

namespace {

// A field whose bytes are all staleByte and stay so.
void checkUntouched(const fieldFixture& f) {
  BOOST_CHECK(f.stored() == std::string(f.field.len, static_cast<char>(staleByte)));
}

}  // namespace

BOOST_AUTO_TEST_SUITE(field_definition_bounds)

BOOST_AUTO_TEST_CASE(eight_byte_types_of_another_length_refuse_every_number) {
  // Currency and TimeStamp exist only as 8-byte values; a stored definition
  // of another length once sent the setters round in a circle.
  for (unsigned type : {ft_currency, ft_timestamp}) {
    for (unsigned len : {1u, 4u, 5u, 7u, 9u}) {
      BOOST_TEST_CONTEXT("type " << type << " len " << len) {
        fieldFixture f(type, len);
        BOOST_CHECK_EQUAL(f.value().setInt(12), fieldStatusValueNotRight);
        BOOST_CHECK_EQUAL(f.value().setInt64(12), fieldStatusValueNotRight);
        BOOST_CHECK_EQUAL(f.value().setDouble(1.5), fieldStatusValueNotRight);
        BOOST_CHECK_EQUAL(f.value().setTextA("12"), fieldStatusValueNotRight);
        BOOST_CHECK_EQUAL(f.value().setTextW(L"12"), fieldStatusValueNotRight);
        checkUntouched(f);
      }
    }
  }
  fieldFixture good(ft_currency, 8);
  BOOST_CHECK_EQUAL(good.value().setDouble(1.5), 0);
  BOOST_CHECK_EQUAL(good.value().getDouble(), 1.5);
}

BOOST_AUTO_TEST_CASE(decimal_digits_never_overwrite_a_length_or_an_address) {
  struct {
    unsigned type, len;
  } cases[] = {{ft_mytext, 10}, {ft_myblob, 12}, {ft_myvarchar, 20},
               {ft_mywvarbinary, 300}, {ft_lstring, 8}};
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT("type " << c.type) {
      fieldFixture f(c.type, c.len);
      BOOST_CHECK_EQUAL(f.value().setDecimal(12.5), fieldStatusTypeNotSupported);
      BOOST_CHECK_EQUAL(f.value().setNumeric(12.5), fieldStatusTypeNotSupported);
      checkUntouched(f);
    }
  }
  // Fixed types keep the encoders, whatever their type.
  fieldFixture decimal(ft_decimal, 4, csSjis, 1);
  BOOST_CHECK_EQUAL(decimal.value().setDecimal(12.5), 0);
  BOOST_CHECK_EQUAL(decimal.value().getDecimal(), 12.5);
  fieldFixture numeric(ft_numeric, 5, csSjis, 1);
  BOOST_CHECK_EQUAL(numeric.value().setNumeric(-12.5), 0);
  BOOST_CHECK_EQUAL(numeric.value().getNumeric(), -12.5);
}

BOOST_AUTO_TEST_CASE(date_time_texts_with_parts_no_date_can_have) {
  // Years from 2^31 on once overflowed a signed integer; other parts
  // wrapped around to small numbers.
  const char* texts[] = {"2147483648-01-01 00:00:00", "99999999999-01-01 00:00:00",
                         "2000-4294967297-01 00:00:00", "2000-01-01 -1:00:00",
                         "2000-01-01 00:00:18446744073709551617"};
  for (unsigned type : {ft_mytimestamp, ft_mydatetime}) {
    for (const char* text : texts) {
      BOOST_TEST_CONTEXT("type " << type << ": " << text) {
        fieldFixture f(type, type == ft_mytimestamp ? 4 : 5);
        BOOST_CHECK_EQUAL(f.value().setTextA(text), fieldStatusValueNotRight);
        checkUntouched(f);
      }
    }
  }
  fieldFixture date(ft_mydate, 3);
  BOOST_CHECK_EQUAL(date.value().setTextA("65536-01-01"), fieldStatusValueNotRight);
  checkUntouched(date);
  BOOST_CHECK_EQUAL(date.value().setTextA("2024-02-29"), 0);
  BOOST_CHECK_EQUAL(date.value().getLong(), (2024 << 16) | (2 << 8) | 29);
}

BOOST_AUTO_TEST_CASE(number_texts_beyond_a_double_are_refused) {
  struct {
    unsigned type, len;
  } cases[] = {{ft_float, 8}, {ft_float, 4}, {ft_decimal, 6}, {ft_currency, 8}, {ft_numeric, 6}};
  for (const auto& c : cases) {
    for (const char* text : {"1e400", "-1e400", "1" "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"
                                                "00000000000000000000000000000000000000000000000000"}) {
      BOOST_TEST_CONTEXT("type " << c.type << ": " << std::string(text).substr(0, 8)) {
        fieldFixture f(c.type, c.len);
        BOOST_CHECK_EQUAL(f.value().setTextA(text), fieldStatusValueNotRight);
        checkUntouched(f);
      }
    }
    // Too small to tell from zero is zero, not an error.
    fieldFixture tiny(c.type, c.len);
    BOOST_CHECK_EQUAL(tiny.value().setTextA("1e-400"), 0);
    BOOST_CHECK_EQUAL(tiny.value().getDouble(), 0.0);
  }
}

BOOST_AUTO_TEST_SUITE_END()
