// Dates, times and time stamps in every stored format, from and to text and
// their integer forms.

#include <ctime>

#include "field_fixture.h"
#include "qlm/db/protocol/nubo/date_time.h"

namespace qlm_test {
namespace {

// The two text forms are kept apart because they can differ: with a short fraction the narrow one
// is filled with spaces up to the field's digits.
struct dateCase {
  const char* name;
  unsigned type;
  unsigned len;
  const char* input;
  std::string expected;  // empty: not checked (local time zone dependent)
  const char* textW;
  const char* textA;
};

// Date is day, month and year low byte first. myDate packs year * 512 + month * 32 + day, also low
// byte first: 2012/09/30 is 0x0FB93E. myTime is stored high byte first as 0x800000 + (12 << 12) +
// (34 << 6) + 56 = 0x80C8B8. Fraction digits are kept as the number they spell, so "500000"
// becomes 0x07A120 and "1234" becomes 0x04D2.
const dateCase dateCases[] = {
    {"Date", ft_date, 4, "2012/09/30", bytes({30, 9, 0xDC, 0x07}), "2012/09/30", "2012/09/30"},
    {"Time", ft_time, 4, "12:34:56", bytes({0, 56, 34, 12}), "12:34:56", "12:34:56"},
    {"myDate", ft_mydate, 3, "2012-09-30", bytes({0x3E, 0xB9, 0x0F}), "2012/09/30", "2012/09/30"},
    {"myTime", ft_mytime, 3, "12:34:56", bytes({0x80, 0xC8, 0xB8}), "12:34:56", "12:34:56"},
    {"myTime with 2 fraction digits", ft_mytime, 4, "12:34:56.07", bytes({0x80, 0xC8, 0xB8, 7}),
     "12:34:56.7", "12:34:56.7 "},
    {"myTime fraction shorter than the field's", ft_mytime, 6, "12:34:56.5",
     bytes({0x80, 0xC8, 0xB8, 0, 0, 5}), "12:34:56.5", "12:34:56.5     "},
    {"myTime full microseconds", ft_mytime, 6, "12:34:56.500000",
     bytes({0x80, 0xC8, 0xB8, 0x07, 0xA1, 0x20}), "12:34:56.500000", "12:34:56.500000"},
    {"myDateTime", ft_mydatetime, 5, "2012-09-30 12:34:56", bytes({0x99, 0x8D, 0x7C, 0xC8, 0xB8}),
     "2012-09-30 12:34:56", "2012-09-30 12:34:56"},
    {"myDateTime with 4 fraction digits", ft_mydatetime, 7, "2012-09-30 12:34:56.1234",
     bytes({0x99, 0x8D, 0x7C, 0xC8, 0xB8, 0x04, 0xD2}), "2012-09-30 12:34:56.1234",
     "2012-09-30 12:34:56.1234"},
    {"myDateTime with 6 fraction digits", ft_mydatetime, 8, "9999-12-31 23:59:59.999999", "",
     "9999-12-31 23:59:59.999999", "9999-12-31 23:59:59.999999"},
    {"myDateTime date only", ft_mydatetime, 5, "2012-09-30", "", "2012-09-30 00:00:00",
     "2012-09-30 00:00:00"},
    {"myTimeStamp", ft_mytimestamp, 4, "2012-09-30 12:34:56", "", "2012-09-30 12:34:56",
     "2012-09-30 12:34:56"},
    {"myTimeStamp with fraction", ft_mytimestamp, 7, "2038-01-19 03:14:07.654321", "",
     "2038-01-19 03:14:07.654321", "2038-01-19 03:14:07.654321"},
    {"TimeStamp", ft_timestamp, 8, "2012/09/30 12:34:56", "", "2012/09/30 12:34:56",
     "2012/09/30 12:34:56"},
};

BOOST_AUTO_TEST_CASE(dates_and_times_from_and_to_text_in_both_forms)
{
  // Each setter's result is read back through both getters, so the narrow and wide paths are
  // checked against each other as well.
  for (const dateCase& c : dateCases) {
    for (bool wide : {false, true}) {
      BOOST_TEST_CONTEXT(c.name << (wide ? " (wide)" : " (narrow)"))
      {
        fieldFixture f(c.type, c.len);
        f.clear();
        if (wide) {
          // Widening char by char is enough because the inputs are plain ASCII.
          std::wstring w(c.input, c.input + std::strlen(c.input));
          BOOST_CHECK_EQUAL(f.value().setTextW(w.c_str()), 0);
        } else {
          BOOST_CHECK_EQUAL(f.value().setTextA(c.input), 0);
        }
        if (!c.expected.empty()) BOOST_CHECK_EQUAL(f.stored(), c.expected);
        BOOST_CHECK_EQUAL(utf8(f.value().textW()), c.textW);
        BOOST_CHECK_EQUAL(std::string(f.value().textA()), c.textA);
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(dates_and_times_as_integers)
{
  // Packed as year, month, day from the high bytes down. The field stores another packing, so the
  // setter and getter must each convert, and the number comes back unchanged.
  const int btrDateValue = 2012 * 65536 + 9 * 256 + 30;
  fieldFixture d(ft_mydate, 3);
  d.value().setInt(btrDateValue);
  BOOST_CHECK_EQUAL(d.stored(), bytes({0x3E, 0xB9, 0x0F}));
  BOOST_CHECK_EQUAL(d.value().getLong(), btrDateValue);
  BOOST_CHECK_EQUAL(d.value().getDouble(), btrDateValue);

  // A btrTime's hundredths scale to the field's fraction digits and back.
  const int btrTimeValue = (12 << 24) | (34 << 16) | (56 << 8) | 78;
  for (unsigned len : {3u, 4u, 5u, 6u}) {
    fieldFixture t(ft_mytime, len);
    t.value().setInt(btrTimeValue);
    // The len - 3 fraction bytes hold two digits each: 78 hundredths become 78, 7800 or 780000. A
    // 3-byte field has no fraction, so its 78 is lost.
    BOOST_CHECK_EQUAL(t.value().getLong(), len == 3 ? btrTimeValue - 78 : btrTimeValue);
  }
  // Hours of three digits read in full (the text is wider than the usual 8).
  fieldFixture t3(ft_mytime, 3);
  // The hour sits in the top byte, where 200 makes the int negative; it must be read back as an
  // unsigned byte.
  t3.value().setInt(200 << 24);
  BOOST_CHECK_EQUAL(std::string(t3.value().textA()), "200:00:00");

  fieldFixture t6(ft_mytime, 6);
  t6.value().setInt(btrTimeValue);
  BOOST_CHECK_EQUAL(utf8(t6.value().textW()), "12:34:56.780000");

  // The 64-bit form stores the low bytes of 5- to 7-byte MySQL fields.
  fieldFixture dt(ft_mydatetime, 5);
  // The number goes in as raw bytes, low byte first, with no date conversion.
  dt.value().setInt64(0x0102030405ll);
  BOOST_CHECK_EQUAL(dt.stored(), bytes({5, 4, 3, 2, 1}));
  BOOST_CHECK_EQUAL(dt.value().getInt64(), 0x0102030405ll);
  // The 32-bit getter answers 0 for this field, not the low four bytes 0x02030405.
  BOOST_CHECK_EQUAL(dt.value().getLong(), 0);
}

BOOST_AUTO_TEST_CASE(fraction_areas_wider_than_a_value_get_leading_zeros)
{
  // Lengths no valid definition has, but a stored one may: the fraction
  // bytes hold the value right-aligned, never bytes of a wrapped shift.
  struct {
    unsigned type;
    unsigned len;
    unsigned head;  // bytes before the fraction
    const char* text;
  } cases[] = {
      {ft_mytime, 14, 3, "12:34:56.07"},
      {ft_mydatetime, 16, 5, "2012-09-30 12:34:56.07"},
      {ft_mytimestamp, 15, 4, "2012-09-30 12:34:56.07"},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT("type " << c.type << " len " << c.len)
    {
      fieldFixture f(c.type, c.len);
      f.clear();
      BOOST_CHECK_EQUAL(f.value().setTextA(c.text), 0);
      // All three rows leave 11 fraction bytes, more than the 8 a 64-bit value can fill.
      const std::string fraction = f.stored().substr(c.head);
      // ".07" is the number 7: ten zero bytes, then 07. The first of them would need a shift of 80
      // bits.
      BOOST_CHECK_EQUAL(fraction, std::string(fraction.size() - 1, '\0') + '\x07');
    }
  }
}

BOOST_AUTO_TEST_CASE(timestamp_number_setters_stamp_the_current_time)
{
  char today[16];
  btrdtoa(getNowDate(), today);
  // The numbers 12345, 0 and 1.5 have no bearing on the result; each setter must store the present
  // moment. Only the first 10 characters, the date, are compared, as the time moves on during the
  // test.
  for (int how = 0; how < 3; ++how) {
    fieldFixture f(ft_timestamp, 8);
    f.clear();
    if (how == 0) f.value().setInt64(12345);
    if (how == 1) f.value().setInt(0);
    if (how == 2) f.value().setDouble(1.5);
    BOOST_CHECK_EQUAL(std::string(f.value().textA()).substr(0, 10), today);
  }
  // An 8-byte String takes the number as text; other types are left alone.
  fieldFixture s(ft_string, 8);
  s.value().setInt64(12345);
  BOOST_CHECK_EQUAL(std::string(s.value().textA()), "12345");
  fieldFixture g(ft_guid, 8);
  g.value().setInt64(1);
  g.value().setTextA("1");
  // Neither the number nor the text setter may write to this type, so the fixture's stale bytes
  // must still be there.
  BOOST_CHECK_EQUAL(g.stored(), std::string(8, static_cast<char>(staleByte)));
  BOOST_CHECK_EQUAL(std::string(g.value().textA()), "");
  // Here the text getters answer a null pointer, unlike the empty text of the guid field above, so
  // callers have to tell the two apart.
  fieldFixture lv(ft_lvar, 8);
  BOOST_CHECK(lv.value().textA() == nullptr);
  BOOST_CHECK(lv.value().textW() == nullptr);
}

}  // namespace
}  // namespace qlm_test
