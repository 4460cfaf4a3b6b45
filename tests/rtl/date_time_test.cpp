/*
 * Checks the packed date, time and time stamp values of the nubo protocol and their conversion to
 * and from text. The parser and printer checks are templates run for both char and wchar_t, and
 * show turns each result into UTF-8, so one set of expected texts serves both. The time stamp
 * cases depend on the time zone of the process, which a scoped object sets and puts back. Printers
 * called without a buffer share one per thread, so a later call replaces an earlier text.
 */
#include "qlm/db/protocol/nubo/date_time.h"
#include "qlm/rtl/date.h"
#include "text_check.h"

#include <boost/test/unit_test.hpp>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace qlm::db::protocol::nubo;
using qlm_test::address;
using qlm_test::as;
using qlm_test::show;
namespace rtl = qlm::rtl;

namespace {

struct dateCase {
  const char* text;
  int year, month, day;  // all 0: the text is not a date
};

// A time may follow the day after a T or a blank, but a stray X or an unpadded month such as
// 2012/5/6 rejects the whole text.
const dateCase dateCases[] = {
    {"2012/05/06", 2012, 5, 6},
    {"2012-05-06T10:20:30", 2012, 5, 6},
    {"2012/05/06 10:20:30", 2012, 5, 6},
    {"1899.12.31", 1899, 12, 31},
    {"2012/05/06X", 0, 0, 0},
    {"2012/5/6", 0, 0, 0},
    {"", 0, 0, 0},
};

// A rejected text expects 0, 0, 0, so the parser's result for it cannot be told from midnight.
struct timeCase {
  const char* text;
  int hours, minutes, seconds;
};

const timeCase timeCases[] = {
    {"10:20:30", 10, 20, 30},
    {"23-59-59", 23, 59, 59},
    {"10:20:3", 0, 0, 0},
    {"10:20:300", 0, 0, 0},
};

template <class C>
void checkParsers()
{
  for (const dateCase& c : dateCases) {
    BOOST_TEST_CONTEXT(c.text << (sizeof(C) == 1 ? " narrow" : " wide"))
    {
      const btrDate d = atobtrd(as<C>(c.text).c_str());
      BOOST_TEST(d.year == c.year);
      BOOST_TEST(d.month == c.month);
      BOOST_TEST(d.day == c.day);
    }
  }
  for (const timeCase& c : timeCases) {
    BOOST_TEST_CONTEXT(c.text << (sizeof(C) == 1 ? " narrow" : " wide"))
    {
      const btrTime t = atobtrt(as<C>(c.text).c_str());
      BOOST_TEST(t.hours == c.hours);
      BOOST_TEST(t.minutes == c.minutes);
      BOOST_TEST(t.seconds == c.seconds);
      BOOST_TEST(t.hundredths == 0);
    }
  }
  // The cast chooses the character kind, which a bare nullptr would leave open. A null text must
  // give the same 0 as an unreadable one.
  BOOST_TEST(atobtrd(static_cast<const C*>(nullptr)).i() == 0);
  BOOST_TEST(atobtrt(static_cast<const C*>(nullptr)).i() == 0);
}

template <class C>
void checkPrinters()
{
  btrDate d;
  d.year = 2012;
  d.month = 5;
  d.day = 6;
  btrTime t(0x0A141E63);  // 10:20:30.99
  C buffer[32];
  BOOST_TEST(show(btrdtoa(d, buffer)) == "2012/05/06");
  BOOST_TEST(show(btrdtoa(d, buffer, true)) == "2012-05-06");
  BOOST_TEST(show(btrttoa(t, buffer)) == "10:20:30");
  BOOST_TEST(show(btrttoa(t, buffer, true)) == "10-20-30");
  // Parts too wide for their fields are cut to the buffer's size.
  d.year = -32768;
  // The marks show how far the printer writes; without them a write past the end of the text would
  // go unnoticed.
  std::fill(std::begin(buffer), std::end(buffer), C('#'));
  BOOST_TEST(show(btrdtoa(d, buffer)) == "-32768/05/");
  // "-32768/05/" takes all 10 characters of a date text, its terminator lands at index 10, and the
  // mark at index 11 must survive.
  BOOST_TEST(buffer[11] == C('#'));
  // Without a buffer the text is in the per-thread buffer.
  const C* shared = btrdtoa(btrDate(0x07DC0506), static_cast<C*>(nullptr));
  BOOST_TEST(show(shared) == "2012/05/06");
  // Dates and times share the same per-thread buffer, so printing the time turns the text behind
  // the earlier date pointer into 10:20:30. Callers must copy a text they want to keep.
  BOOST_TEST(address(btrttoa(t, static_cast<C*>(nullptr))) == address(shared));
  BOOST_TEST(show(shared) == "10:20:30");
}

// Fixes the time zone for the life of the object.
struct timeZone {
  std::string saved;
  bool hadOne;
  explicit timeZone(const char* zone)
  {
    const char* old = std::getenv("TZ");
    hadOne = old != nullptr;
    // The old value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (hadOne)
      saved = old;
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ again by itself, so tzset must follow each change.
    tzset();
  }
  ~timeZone()
  {
    // An unset variable is removed again instead of being set to an empty text, which would be a
    // different setting.
    if (hadOne)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(dates_and_times)

BOOST_AUTO_TEST_CASE(integer_forms_and_layout)
{
  const btrDate d(0x07DC0506);
  BOOST_TEST(d.year == 2012);
  BOOST_TEST(d.month == 5);
  BOOST_TEST(d.day == 6);
  BOOST_TEST(d.i() == 0x07DC0506);
  // The parts lie in memory with the lowest first: day, month, then the year's low byte 0xDC and
  // high byte 0x07. This is the little-endian image of 0x07DC0506.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
  BOOST_TEST(bytes[0] == 6);
  BOOST_TEST(bytes[1] == 5);
  BOOST_TEST(bytes[2] == 0xDC);
  BOOST_TEST(bytes[3] == 0x07);

  const btrTime t(0x0A141E05);
  BOOST_TEST(t.hours == 10);
  BOOST_TEST(t.minutes == 20);
  BOOST_TEST(t.seconds == 30);
  BOOST_TEST(t.hundredths == 5);
  BOOST_TEST(t.i() == 0x0A141E05);

  // The date forms the upper 32 bits and the time the lower 32, so the 64-bit values sort in order
  // of time for years from 0 up.
  const btrDateTime dt(d, t);
  BOOST_TEST(dt.i64() == 0x07DC05060A141E05LL);
  BOOST_TEST(btrDateTime(dt.i64()).date.i() == d.i());
  BOOST_TEST(btrDateTime(dt.i64()).time.i() == t.i());
}

BOOST_AUTO_TEST_CASE(parse_dates_and_times)
{
  checkParsers<char>();
  checkParsers<wchar_t>();
}

BOOST_AUTO_TEST_CASE(print_dates_and_times)
{
  checkPrinters<char>();
  checkPrinters<wchar_t>();
}

BOOST_AUTO_TEST_CASE(date_times_both_ways)
{
  const btrDateTime spaced = atobtrs(_T("2012/05/06 10:20:30"));
  const btrDateTime iso = atobtrs(_T("2012-05-06T10:20:30"));
  BOOST_TEST(spaced.i64() == iso.i64());
  BOOST_TEST(spaced.date.i() == 0x07DC0506);
  BOOST_TEST(spaced.time.i() == 0x0A141E00);
  // A date without a time is accepted and reads as midnight.
  BOOST_TEST(atobtrs(_T("2012/05/06")).time.i() == 0);
  BOOST_TEST(atobtrs(_T("2012/05/06")).date.i() == 0x07DC0506);

  _TCHAR buffer[21];
  BOOST_TEST(show(btrstoa(spaced, buffer)) == "2012/05/06 10:20:30");
  BOOST_TEST(show(btrstoa(spaced, buffer, true)) == "2012-05-06T10:20:30");
  BOOST_TEST(show(btrstoa(spaced)) == "2012/05/06 10:20:30");
  // The ISO form with T, printed into the library's own buffer, must be readable by the parser
  // again.
  BOOST_TEST(atobtrs(btrstoa(iso, nullptr, true)).i64() == iso.i64());
}

BOOST_AUTO_TEST_CASE(now_is_today)
{
  const auto localYear = [] {
    std::time_t clock = std::time(nullptr);
    std::tm local{};
    localtime_r(&clock, &local);
    return local.tm_year + 1900;
  };
  // The year may turn between the readings; accept either side of it.
  const int before = localYear();
  const btrDate today = getNowDate();
  const btrTime now = getNowTime();
  char text[32];
  rtl::dateTimeStr(text, sizeof text);
  const int after = localYear();
  BOOST_TEST(today.year >= before);
  BOOST_TEST(today.year <= after);
  BOOST_TEST(today.month >= 1);
  BOOST_TEST(today.month <= 12);
  BOOST_TEST(now.hours <= 23);
  BOOST_TEST(now.hundredths <= 99);
  // 19 characters are the full yyyy/mm/dd hh:mm:ss.
  BOOST_TEST(std::string(text).size() == 19u);
  BOOST_TEST(text[4] == '/');
  BOOST_TEST(text[10] == ' ');
  BOOST_TEST(text[13] == ':');
  // The size bounds the text, terminator included.
  BOOST_TEST(std::string(rtl::dateTimeStr(text, 5)).size() == 4u);
  BOOST_TEST(address(rtl::dateTimeStr(text, 0)) == address(text));
}

BOOST_AUTO_TEST_CASE(bdate_parts_and_texts)
{
  const bdate fromText(_T("2012/05/06"));
  BOOST_TEST(fromText.year() == 2012);
  BOOST_TEST(fromText.month() == 5);
  BOOST_TEST(fromText.date() == 6);
  BOOST_TEST(fromText.btr_date() == 0x07DC0506);
  const bdate fromInt(0x07DC0506);
  // The single parts come without padding, while the whole text pads month and day to two digits.
  BOOST_TEST(show(fromInt.year_str()) == "2012");
  BOOST_TEST(show(fromInt.month_str()) == "5");
  BOOST_TEST(show(fromInt.date_str()) == "6");
  BOOST_TEST(show(fromInt.c_str()) == "2012/05/06");
}

BOOST_AUTO_TEST_CASE(timestamp_round_trips_in_any_zone)
{
  // In these POSIX zone texts the sign counts westward, so JST-9 is nine hours ahead of UTC. The
  // last two zones have summer time, where the offset depends on the date being converted.
  for (const char* zone : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    timeZone fixed(zone);
    BOOST_TEST_CONTEXT(zone)
    {
      // Summer and winter dates alike come back as they went in.
      for (const char* text : {"2012/07/15 10:20:30", "2012/01/15 00:00:00", "1980/01/01 23:59:59",
                               "1850/03/04 05:06:07", "0001/01/02 00:00:00"}) {
        BOOST_TEST_CONTEXT(text)
        {
          const btrTimeStamp parsed(text);
          // The time starts at index 11, after the 10 characters of the date and one blank.
          const btrTimeStamp made(atobtrd(text), atobtrt(text + 11));
          BOOST_TEST(parsed.ticks == made.ticks);
          char narrow[20];
          wchar_t wide[20];
          BOOST_TEST(show(parsed.toString(narrow)) == text);
          BOOST_TEST(show(made.toString(wide)) == text);
          btrTimeStamp again;
          again.fromString(as<wchar_t>(text).c_str());
          BOOST_TEST(again.ticks == parsed.ticks);
        }
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(timestamp_counts_from_year_one_in_utc)
{
  timeZone fixed("JST-9");
  // 1970-01-01 09:00 in Tokyo is the Unix epoch.
  const btrTimeStamp epoch("1970/01/01 09:00:00");
  // Ticks are 100 ns long and counted from 0001/01/01 in UTC: 719162 days * 86400 s * 10000000
  // gives this number.
  BOOST_TEST(epoch.ticks == 621355968000000000ULL);
  int seconds = -1;
  // The day number and seconds are in local time, unlike the ticks: 09:00 in Tokyo gives 32400
  // seconds on day 2440588.
  BOOST_TEST(epoch.getDateTimeInt(seconds) == 2440588);
  BOOST_TEST(seconds == 9 * 3600);
  // No time after the date: midnight.
  BOOST_TEST(btrTimeStamp("1970/01/01").ticks == 621355968000000000ULL - 9ULL * 3600 * 10000000);
  // "9:00" is not in the hh:mm:ss form, so the time falls back to midnight while the date is kept.
  BOOST_TEST(btrTimeStamp("1970/01/01 9:00").ticks == btrTimeStamp("1970/01/01").ticks);
  // Before the first day the count stays at 0; it still has a text.
  const btrTimeStamp tooEarly("0000/06/01 00:00:00");
  BOOST_TEST(tooEarly.ticks == 0u);
  char text[20];
  // Tick 0 is midnight UTC, which the zone nine hours ahead shows as 09:00.
  BOOST_TEST(show(tooEarly.toString(text)) == "0001/01/01 09:00:00");
  BOOST_TEST(show(btrTimeStamp(std::uint64_t(0)).toString(text)) == "0001/01/01 09:00:00");
}

BOOST_AUTO_TEST_SUITE_END()
