/*
 * Converts between date texts laid out as YYYY/MM/DD, calendar fields, packed decimal numbers and
 * Julian day numbers. Parsing reads fixed positions (year at 0, month at 5, day at 8) and does not
 * check the separators; formatting goes through formatAscii and then copyAscii, which keeps to the
 * buffer size it is given. Day arithmetic rests on a count from 1970-01-01, which unixEpochDay
 * shifts to Julian days.
 */
#include "qlm/rtl/date.h"

#include "qlm/platform/clock.h"
#include "qlm/rtl/ascii_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qlm::rtl {
namespace {

// Julian day number of 1900-01-01, the earliest day JNum2Date turns into a text.
const int firstDayOf1900 = 2415021;
// Julian day number of 1970-01-01, the origin of the day count below.
const long long unixEpochDay = 2440588;

// Texts can hold any number; keep the arithmetic far from overflow. Dates
// this far out have no meaning anyway.
const long yearLimit = 10000000L;
const long dayLimit = 1000000000L;

long clamp(long value, long limit)
{
  return std::max(-limit, std::min(limit, value));
}

// Rounds down for a positive b, where '/' rounds toward zero, so that negative years fall into the
// right 400-year era: -1 and 400 give -1, not 0.
long long floorDivide(long long a, long long b)
{
  return a >= 0 ? a / b : (a - b + 1) / b;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, int month, int day)
{
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  year -= month <= 2;
  const long long era = floorDivide(year, 400);
  const long long yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: April gives 155
  // / 5 = 31.
  const long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

// The month must be 1 to 12, as it indexes the table directly.
int monthLength(int year, int month)
{
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsUrudosi(year))
    return 29;
  return lengths[month - 1];
}

int yearLength(int year)
{
  return IsUrudosi(year) ? 366 : 365;
}

template <class C>
int julianDayOfText(const C* date)
{
  if (!date)
    return 0;
  return julianDayOf(static_cast<int>(clamp(decimalAt(date, 0), yearLimit)),
                     static_cast<int>(clamp(decimalAt(date, 5), dayLimit)),
                     static_cast<int>(clamp(decimalAt(date, 8), dayLimit)));
}

std::string dateText(int year, int month, int day)
{
  return formatAscii("%04d/%02d/%02d", year, month, day);
}

}  // namespace

int GetDate(const _TCHAR* date)
{
  return static_cast<int>(decimalAt(date, 8));
}

// Pairs with GetMonth: with previousMonth set, "2024/01/15" gives 2023 here and 12 there.
int GetYear(const _TCHAR* date, bool previousMonth)
{
  const int year = static_cast<int>(decimalAt(date, 0));
  if (previousMonth && decimalAt(date, 5) == 1)
    return year - 1;
  return year;
}

int GetMonth(const _TCHAR* date, bool previousMonth)
{
  int month = static_cast<int>(decimalAt(date, 5));
  if (previousMonth && --month == 0)
    month = 12;
  return month;
}

bool IsUrudosi(int year)
{
  return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

bool GetDatefromYearSerialDays(int year, int dayOfYear, _TCHAR* buffer, bool nextYear)
{
  // Ten characters and the terminator; a non-null buffer must have room for all of them.
  const std::size_t size = 11;
  if (dayOfYear < 1) {
    copyAscii(dateText(year, 1, 1), buffer, size);
    return false;
  }
  if (dayOfYear > yearLength(year)) {
    if (nextYear) {
      // Day 367 of 2024 runs over into 2025/01/01. The result is still false, although the buffer
      // holds a real date.
      const calendarDate date = calendarDateOf(julianDayOf(year, 1, 1) - 1 + dayOfYear);
      copyAscii(dateText(date.year, date.month, date.day), buffer, size);
    } else {
      copyAscii(dateText(year, 12, 31), buffer, size);
    }
    return false;
  }
  int month = 1;
  // Takes off whole months until the rest fits into one: day 60 of 2023 leaves 29 after January
  // and 1 after February, so 03/01. The range check above keeps the month from passing 12.
  while (dayOfYear > monthLength(year, month))
    dayOfYear -= monthLength(year, month++);
  copyAscii(dateText(year, month, dayOfYear), buffer, size);
  return true;
}

int julianDayOf(int year, int month, int day)
{
  const long long clampedYear = clamp(year, yearLimit);
  // This is the day before January 1, since the day added at the end counts from 1.
  long long n = daysFromCivil(clampedYear, 1, 1) + unixEpochDay - 1;
  // A month above 12 adds the whole year and one below 2 adds nothing. The day is not checked
  // against its month, so 2023/02/30 lands on 2023/03/02.
  for (int m = 1; m < month && m <= 12; ++m)
    n += monthLength(static_cast<int>(clampedYear), m);
  return static_cast<int>(n + day);
}

calendarDate calendarDateOf(int julianDay)
{
  const long long z = julianDay - unixEpochDay + 719468;
  const long long era = floorDivide(z, 146097);
  const long long dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term serves the final day of an era:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  calendarDate date;
  date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February move back from the March-based year into the calendar year that follows.
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2));
  return date;
}

int JDate2Num(const wchar_t* date)
{
  return julianDayOfText(date);
}

int JDate2Num(const char* date)
{
  return julianDayOfText(date);
}

const _TCHAR* JNum2Date(int julianDay)
{
  // One buffer per thread: the returned text holds until the same thread calls again, and the
  // caller must not free it.
  thread_local _TCHAR buffer[32];
  if (julianDay < firstDayOf1900)
    return nullptr;
  const calendarDate date = calendarDateOf(julianDay);
  return copyAscii(dateText(date.year, date.month, date.day), buffer, sizeof buffer / sizeof *buffer);
}

long StrToLongDate(const _TCHAR* date)
{
  // Skips the separators at 4 and 7, so "2024/03/15" becomes 20240315. A shorter text yields fewer
  // digits: "2024/03" gives 202403.
  static const std::size_t positions[] = {0, 1, 2, 3, 5, 6, 8, 9};
  if (!date)
    return 0;
  _TCHAR digits[9] = {};
  const std::size_t length = textLengthOf(date);
  std::size_t n = 0;
  for (std::size_t position : positions) {
    if (position >= length)
      break;
    digits[n++] = date[position];
  }
  return decimalAt(digits, 0);
}

_TCHAR* LongToStrDate(long date, _TCHAR* buffer)
{
  if (date == 0)
    return copyAscii("0000/00/00", buffer, 11);
  // Padding to eight characters guarantees that each substr below starts inside the text.
  const std::string digits = formatAscii("%08ld", date);
  return copyAscii(digits.substr(0, 4) + "/" + digits.substr(4, 2) + "/" + digits.substr(6, 2),
                   buffer, 11);
}

_TCHAR* LongToStrTime(long time, _TCHAR* buffer)
{
  // Padded to six digits: a time before 10:00 has only five.
  const std::string digits = formatAscii("%06ld", time);
  // 93005 is padded to "093005" and comes out as "09:30:05".
  return copyAscii(digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2),
                   buffer, 9);
}

char* dateTimeStr(char* buffer, unsigned int size)
{
  // The clock is read once, so that all fields belong to the same moment. A four-digit year makes
  // 19 characters, for which size must be at least 20.
  const platform::localTime now = platform::currentLocalTime();
  return copyAscii(formatAscii("%04d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day,
                               now.hour, now.minute, now.second),
                   buffer, size);
}

}  // namespace qlm::rtl
