/*
 * Checks the calendar helpers: Julian day numbers, parts of a date text, leap years, days counted
 * within a year, and numbers printed as dates or times. Most cases compare against fixed values,
 * while one loop converts each day of a long range to text and to calendar parts and back. Results
 * that go to a caller's buffer are also checked at the edges of that buffer.
 */
#include "qlm/rtl/date.h"
#include "text_check.h"

#include <boost/test/unit_test.hpp>

#include <string>

using qlm_test::address;
using qlm_test::as;
using qlm_test::show;
using qlm_test::tstring;
namespace rtl = qlm::rtl;

BOOST_AUTO_TEST_SUITE(rtl_dates)

BOOST_AUTO_TEST_CASE(julian_day_numbers)
{
  struct {
    const char* text;
    int day;
  } const cases[] = {
      {"1980/01/01", 2444240}, {"1900/01/01", 2415021}, {"1899/12/31", 2415020},
      {"2000/03/01", 2451605}, {"1970-01-01", 2440588}, {"1850/01/01", 2396759},
      {"0001/01/01", 1721426}, {"2012/13/01", 2456293 + 1},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.text)
    {
      BOOST_TEST(rtl::JDate2Num(c.text) == c.day);
      BOOST_TEST(rtl::JDate2Num(as<wchar_t>(c.text).c_str()) == c.day);
    }
  }
  BOOST_TEST(rtl::JDate2Num(static_cast<const char*>(nullptr)) == 0);
  // Converting back to text starts at 1900/01/01, day 2415021; the day before gives null, although
  // JDate2Num accepts it.
  BOOST_TEST(address(rtl::JNum2Date(2415020)) == nullptr);
  BOOST_TEST(show(rtl::JNum2Date(2444240)) == "1980/01/01");
  BOOST_TEST(show(rtl::JNum2Date(2415021)) == "1900/01/01");
}

BOOST_AUTO_TEST_CASE(every_day_of_two_centuries_round_trips)
{
  // The 73200 days run from 1900/01/01 to 2100/05/31, so they pass the end of February in both
  // 1900 and 2100, which are not leap years.
  for (int day = 2415021; day < 2415021 + 200 * 366; ++day) {
    const tstring text = rtl::JNum2Date(day);
    // A plain comparison comes first so that the checks run only on a mismatch, and the loop stops
    // at the first one instead of reporting thousands.
    if (rtl::JDate2Num(text.c_str()) != day) {
      BOOST_TEST(rtl::JDate2Num(text.c_str()) == day);
      break;
    }
    const rtl::calendarDate date = rtl::calendarDateOf(day);
    if (rtl::julianDayOf(date.year, date.month, date.day) != day) {
      BOOST_TEST(rtl::julianDayOf(date.year, date.month, date.day) == day);
      break;
    }
  }
  const rtl::calendarDate early = rtl::calendarDateOf(2396759);
  BOOST_TEST(early.year == 1850);
  BOOST_TEST(early.month == 1);
  BOOST_TEST(early.day == 1);
}

BOOST_AUTO_TEST_CASE(parts_of_a_date_text)
{
  BOOST_TEST(rtl::GetDate(_T("2012/05/06")) == 6);
  BOOST_TEST(rtl::GetYear(_T("2012/05/06"), false) == 2012);
  BOOST_TEST(rtl::GetYear(_T("2012/05/06"), true) == 2012);
  BOOST_TEST(rtl::GetMonth(_T("2012/05/06"), false) == 5);
  // The true flag asks for the month before: May gives 4, and January gives 12 with the year
  // lowered to 2011. Year and month must be read with the same flag to match.
  BOOST_TEST(rtl::GetMonth(_T("2012/05/06"), true) == 4);
  BOOST_TEST(rtl::GetMonth(_T("2012/01/06"), true) == 12);
  BOOST_TEST(rtl::GetYear(_T("2012/01/06"), true) == 2011);
  // Short texts end the reading instead of running past them.
  BOOST_TEST(rtl::GetDate(_T("2012")) == 0);
  BOOST_TEST(rtl::GetMonth(nullptr, false) == 0);
  BOOST_TEST(rtl::StrToLongDate(_T("2012/05/06")) == 20120506L);
  // The digits are simply joined, so a text without a day gives the shorter number 201205, not
  // 20120500.
  BOOST_TEST(rtl::StrToLongDate(_T("2012/05")) == 201205L);
}

BOOST_AUTO_TEST_CASE(leap_years)
{
  for (int year : {2000, 2012, 1600, 2400, 1980})
    BOOST_TEST(rtl::IsUrudosi(year), year);
  // 1900, 2100 and 1800 divide by 100 but not by 400, so they are common years.
  for (int year : {1900, 2013, 2100, 1800, 1981})
    BOOST_TEST(!rtl::IsUrudosi(year), year);
}

BOOST_AUTO_TEST_CASE(day_of_year)
{
  // The result tells whether the day lies within the given year, even when a date is written. Day
  // 366 of 2011 gives false both times: without nextYear it is held at 2011/12/31, with it the
  // count runs on to 2012/01/01. Day 396 is 396 - 365 = 31, so 2012/01/31.
  struct {
    int year, day;
    bool nextYear;
    bool result;
    const char* text;
  } const cases[] = {
      {2011, 60, false, true, "2011/03/01"},  {2012, 60, false, true, "2012/02/29"},
      {2011, 1, false, true, "2011/01/01"},   {2011, 365, false, true, "2011/12/31"},
      {2012, 366, false, true, "2012/12/31"}, {2011, 366, false, false, "2011/12/31"},
      {2011, 366, true, false, "2012/01/01"}, {2011, 396, true, false, "2012/01/31"},
      {2011, 397, true, false, "2012/02/01"}, {2011, 500, false, false, "2011/12/31"},
      {2011, 0, false, false, "2011/01/01"},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.year << " day " << c.day << (c.nextYear ? " next" : ""))
    {
      _TCHAR buffer[11];
      BOOST_TEST(rtl::GetDatefromYearSerialDays(c.year, c.day, buffer, c.nextYear) == c.result);
      BOOST_TEST(show(buffer) == c.text);
    }
  }
}

BOOST_AUTO_TEST_CASE(numbers_as_date_and_time_texts)
{
  _TCHAR buffer[16];
  BOOST_TEST(show(rtl::LongToStrDate(0, buffer)) == "0000/00/00");
  BOOST_TEST(show(rtl::LongToStrDate(20120506L, buffer)) == "2012/05/06");
  // Missing leading digits count as zeros: 10101 is read as 00010101.
  BOOST_TEST(show(rtl::LongToStrDate(10101L, buffer)) == "0001/01/01");
  BOOST_TEST(show(rtl::LongToStrTime(102030L, buffer)) == "10:20:30");
  BOOST_TEST(show(rtl::LongToStrTime(93005L, buffer)) == "09:30:05");
  BOOST_TEST(show(rtl::LongToStrTime(0, buffer)) == "00:00:00");
  // Too many digits never overrun the buffers.
  std::fill(std::begin(buffer), std::end(buffer), _T('#'));
  rtl::LongToStrDate(123456789012L, buffer);
  // The date ends at index 10 and the time at index 8, however many digits the number has.
  BOOST_TEST(buffer[10] == _T('\0'));
  BOOST_TEST(buffer[11] == _T('#'));
  rtl::LongToStrTime(123456789012L, buffer);
  BOOST_TEST(buffer[8] == _T('\0'));
}

BOOST_AUTO_TEST_SUITE_END()
