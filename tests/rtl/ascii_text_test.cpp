/*
 * Checks that decimalAt reads numbers from narrow and wide text alike, and that the date functions
 * cope with extreme input. Both parts are about limits: positions past the end, values too large
 * for a long, and day numbers at the ends of int.
 */
#include "qlm/rtl/ascii_text.h"
#include "qlm/rtl/date.h"

#include <boost/test/unit_test.hpp>

#include <climits>
#include <string>

namespace rtl = qlm::rtl;

BOOST_AUTO_TEST_SUITE(ascii_text)

BOOST_AUTO_TEST_CASE(numbers_are_read_like_atol)
{
  // Reading skips leading white space, takes a sign and stops at the first other character, so
  // position 5 reads 05 as 5. Positions 10 and 40 lie at and beyond the end and give 0. Values out
  // of range stick at LONG_MAX or LONG_MIN, which holds for a long of 32 or 64 bits.
  struct {
    const char* text;
    std::size_t position;
    long value;
  } const cases[] = {
      {"2012/05/06", 0, 2012},  {"2012/05/06", 5, 5},    {"2012/05/06", 8, 6},
      {"2012/05/06", 10, 0},    {"2012/05/06", 40, 0},   {"  -17x", 0, -17},
      {"\t+42", 0, 42},         {"abc", 0, 0},           {"-", 0, 0},
      {"99999999999999999999", 0, LONG_MAX}, {"-99999999999999999999", 0, LONG_MIN},
      {"9223372036854775807", 0, LONG_MAX},  {"-9223372036854775808", 0, LONG_MIN},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.text << " at " << c.position)
    {
      BOOST_TEST(rtl::decimalAt(c.text, c.position) == c.value);
      // Widening character by character is enough because the texts are plain ASCII.
      const std::wstring wide(c.text, c.text + std::string(c.text).size());
      BOOST_TEST(rtl::decimalAt(wide.c_str(), c.position) == c.value);
    }
  }
  // The cast picks the narrow overload; a bare nullptr would fit both.
  BOOST_TEST(rtl::decimalAt(static_cast<const char*>(nullptr), 0) == 0);
}

// The day counts are not compared with anything: the calls only have to return. The years at both
// ends of int must keep their order, which a wrapped result would break.
BOOST_AUTO_TEST_CASE(absurd_dates_stay_defined)
{
  // Whatever the numbers, the day count neither hangs nor overflows.
  for (const char* text : {"99999999999/01/01", "-9999999999/99/99", "2012/-5/-99999999999"})
    BOOST_TEST_CONTEXT(text) { rtl::JDate2Num(text); }
  const rtl::calendarDate last = rtl::calendarDateOf(INT_MAX);
  const rtl::calendarDate first = rtl::calendarDateOf(INT_MIN);
  BOOST_TEST(last.year > first.year);
}

BOOST_AUTO_TEST_SUITE_END()
