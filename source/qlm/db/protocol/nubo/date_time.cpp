/*
 * Converts dates, times and timestamps between their record values, their texts and day numbers.
 * Parsing and formatting are written once, as templates and string builders, and the char, wchar_t
 * and _TCHAR functions are thin layers over them. Timestamps go from a Julian day and seconds of
 * the day to UTC ticks through ticksOf, and back through getDateTimeInt; both use the same
 * standard time offset and must change together. The only shared state is the per-thread text
 * buffer.
 */
#include "qlm/db/protocol/nubo/date_time.h"

#include "qlm/platform/clock.h"
#include "qlm/rtl/ascii_text.h"
#include "qlm/rtl/date.h"

#include <string>

namespace qlm::db::protocol::nubo {
namespace {

using rtl::copyAscii;
using rtl::decimalAt;
using rtl::formatAscii;
using rtl::textLengthOf;

// These sizes include the terminator: 10 + 1 for a date and 8 + 1 for a time. A date-time has 19
// characters, so its size leaves one to spare.
const std::size_t dateSize = 11;
const std::size_t timeSize = 9;
const std::size_t dateTimeSize = 21;

// The per-thread buffer for texts returned without a caller's buffer.
const std::size_t threadTextSize = 32;
template <class C>
C* threadText()
{
  // There is one buffer for each character type and thread, shared by dates, times and the parts
  // of bdate. Two such texts in one expression therefore point at the same memory, and the later
  // one wins.
  thread_local C buffer[threadTextSize];
  return buffer;
}

std::string dateText(const btrDate& date, bool dashes)
{
  return formatAscii(dashes ? "%04d-%02d-%02d" : "%04d/%02d/%02d", date.year, date.month, date.day);
}

std::string timeText(const btrTime& time, bool dashes)
{
  return formatAscii(dashes ? "%02d-%02d-%02d" : "%02d:%02d:%02d", time.hours, time.minutes,
                     time.seconds);
}

template <class C>
btrDate parseDate(const C* text)
{
  const std::size_t length = textLengthOf(text);
  // Only the length and the character at index 10 are checked; the separators at 4 and 7 may be
  // anything. "2024/03/09 10:00:00" passes, while "2024/03/091" gives the zero date.
  if (length < 10 || (length > 10 && text[10] != C('T') && text[10] != C(' ')))
    return btrDate();
  btrDate date;
  date.year = static_cast<std::int16_t>(decimalAt(text, 0));
  date.month = static_cast<std::int8_t>(decimalAt(text, 5));
  date.day = static_cast<std::int8_t>(decimalAt(text, 8));
  return date;
}

template <class C>
btrTime parseTime(const C* text)
{
  // The length must match exactly, so "12:30" gives a zero time instead of a partial one.
  if (textLengthOf(text) != 8)
    return btrTime();
  btrTime time;
  time.hours = static_cast<std::int8_t>(decimalAt(text, 0));
  time.minutes = static_cast<std::int8_t>(decimalAt(text, 3));
  time.seconds = static_cast<std::int8_t>(decimalAt(text, 6));
  return time;
}

template <class C>
const C* after(const C* text, C separator)
{
  for (; text && *text; ++text)
    if (*text == separator)
      return text + 1;
  return nullptr;
}

// Timestamps count from 0001-01-01, Julian day 1721426, in 100 ns ticks.
const long long firstTimestampDay = 1721426;
const long long ticksPerSecond = 10000000;
const long long secondsPerDay = 86400;

std::uint64_t ticksOf(int julianDay, int secondsOfDay)
{
  // The offset is what must be added to local standard time to get UTC. With an offset of 18000,
  // midnight of day 1721427 is 86400 + 18000 = 104400 seconds, or 1044000000000 ticks.
  const long long seconds = (julianDay - firstTimestampDay) * secondsPerDay +
                            platform::standardTimeOffsetSeconds() + secondsOfDay;
  // Moments before the first day stop at 0, as a negative count would turn into a huge unsigned
  // one.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * ticksPerSecond;
}

int secondsOf(const btrTime& time)
{
  return time.seconds + time.minutes * 60 + time.hours * 3600;
}

template <class C>
std::uint64_t ticksOfText(const C* text)
{
  // Only a blank starts the time here, whereas atobtrs also accepts a 'T'. Without a blank the
  // stamp is midnight of the date.
  const C* time = after(text, C(' '));
  return ticksOf(rtl::JDate2Num(text), time ? secondsOf(parseTime(time)) : 0);
}

template <class C>
C* timestampText(const btrTimeStamp& stamp, C* buffer)
{
  int seconds = 0;
  // Any day gets its date, including days before 1900 and before year 1.
  const rtl::calendarDate date = rtl::calendarDateOf(stamp.getDateTimeInt(seconds));
  // Seconds of the day split into parts: 45296 gives 45296 / 3600 = 12, 754 % 60 = 34 and 45296 %
  // 60 = 56, so 12:34:56. The size 20 is 19 characters and the terminator.
  return copyAscii(formatAscii("%04d/%02d/%02d %02d:%02d:%02d", date.year, date.month, date.day,
                               seconds / 3600, seconds / 60 % 60, seconds % 60),
                   buffer, 20);
}

}  // namespace

btrDate atobtrd(const char* date) { return parseDate(date); }
btrDate atobtrd(const wchar_t* date) { return parseDate(date); }

char* btrdtoa(const btrDate& date, char* buffer, bool dashes)
{
  return copyAscii(dateText(date, dashes), buffer ? buffer : threadText<char>(), dateSize);
}

wchar_t* btrdtoa(const btrDate& date, wchar_t* buffer, bool dashes)
{
  return copyAscii(dateText(date, dashes), buffer ? buffer : threadText<wchar_t>(), dateSize);
}

// A literal nullptr, or a call without a buffer, would fit char* and wchar_t* equally well. This
// overload settles the choice on the build's character type.
_TCHAR* btrdtoa(const btrDate& date, std::nullptr_t, bool dashes)
{
  return btrdtoa(date, threadText<_TCHAR>(), dashes);
}

btrTime atobtrt(const char* time) { return parseTime(time); }
btrTime atobtrt(const wchar_t* time) { return parseTime(time); }

char* btrttoa(const btrTime& time, char* buffer, bool dashes)
{
  return copyAscii(timeText(time, dashes), buffer ? buffer : threadText<char>(), timeSize);
}

wchar_t* btrttoa(const btrTime& time, wchar_t* buffer, bool dashes)
{
  return copyAscii(timeText(time, dashes), buffer ? buffer : threadText<wchar_t>(), timeSize);
}

_TCHAR* btrttoa(const btrTime& time, std::nullptr_t, bool dashes)
{
  return btrttoa(time, threadText<_TCHAR>(), dashes);
}

_TCHAR* btrstoa(const btrDateTime& dateTime, _TCHAR* buffer, bool isoForm)
{
  const btrDate& d = dateTime.date;
  const btrTime& t = dateTime.time;
  const std::string text =
      formatAscii(isoForm ? "%04d-%02d-%02dT%02d:%02d:%02d" : "%04d/%02d/%02d %02d:%02d:%02d",
                  d.year, d.month, d.day, t.hours, t.minutes, t.seconds);
  return copyAscii(text, buffer ? buffer : threadText<_TCHAR>(), dateTimeSize);
}

btrDateTime atobtrs(const _TCHAR* dateTime)
{
  // The 'T' is tried first, then the blank. The time must be the whole rest of the text, since
  // atobtrt accepts exactly 8 characters.
  const _TCHAR* time = after(dateTime, _TCHAR('T'));
  if (!time)
    time = after(dateTime, _TCHAR(' '));
  return btrDateTime(atobtrd(dateTime), time ? atobtrt(time) : btrTime());
}

btrDate getNowDate()
{
  const platform::localTime now = platform::currentLocalTime();
  btrDate date;
  date.year = static_cast<std::int16_t>(now.year);
  date.month = static_cast<std::int8_t>(now.month);
  date.day = static_cast<std::int8_t>(now.day);
  return date;
}

btrTime getNowTime()
{
  // The clock is read anew here, separately from getNowDate, so a date and a time fetched around
  // midnight can belong to different days.
  const platform::localTime now = platform::currentLocalTime();
  btrTime time;
  time.hours = static_cast<std::int8_t>(now.hour);
  time.minutes = static_cast<std::int8_t>(now.minute);
  time.seconds = static_cast<std::int8_t>(now.second);
  // Milliseconds are cut, not rounded: 987 gives 98, which keeps the value within two digits.
  time.hundredths = static_cast<std::int8_t>(now.millisecond / 10);
  return time;
}

btrTimeStamp::btrTimeStamp(const char* text) : ticks(ticksOfText(text)) {}
btrTimeStamp::btrTimeStamp(const wchar_t* text) : ticks(ticksOfText(text)) {}

btrTimeStamp::btrTimeStamp(const btrDate& date, const btrTime& time)
    : ticks(ticksOf(rtl::julianDayOf(date.year, date.month, date.day), secondsOf(time)))
{
}

void btrTimeStamp::fromString(const char* text) { ticks = ticksOfText(text); }
void btrTimeStamp::fromString(const wchar_t* text) { ticks = ticksOfText(text); }

char* btrTimeStamp::toString(char* buffer) const { return timestampText(*this, buffer); }
wchar_t* btrTimeStamp::toString(wchar_t* buffer) const { return timestampText(*this, buffer); }

int btrTimeStamp::getDateTimeInt(int& seconds) const
{
  const long long local =
      static_cast<long long>(ticks / ticksPerSecond) - platform::standardTimeOffsetSeconds();
  long long days = local / secondsPerDay;
  long long rest = local % secondsPerDay;
  // Division rounds towards zero, so a local time before the first day leaves a negative rest. For
  // -18000 seconds, days is 0 and rest -18000; the correction gives 68400 seconds on the day
  // before, 1721425.
  if (rest < 0) {
    rest += secondsPerDay;
    --days;
  }
  seconds = static_cast<int>(rest);
  return static_cast<int>(days + firstTimestampDay);
}

bdate::bdate(int date) : m_date(date) {}

bdate::bdate(const _TCHAR* date)
{
  m_date.year = static_cast<std::int16_t>(rtl::GetYear(date, false));
  m_date.month = static_cast<std::int8_t>(rtl::GetMonth(date, false));
  m_date.day = static_cast<std::int8_t>(rtl::GetDate(date));
}

const _TCHAR* bdate::year_str() const
{
  return copyAscii(formatAscii("%d", m_date.year), threadText<_TCHAR>(), threadTextSize);
}

const _TCHAR* bdate::month_str() const
{
  return copyAscii(formatAscii("%d", m_date.month), threadText<_TCHAR>(), threadTextSize);
}

const _TCHAR* bdate::date_str() const
{
  return copyAscii(formatAscii("%d", m_date.day), threadText<_TCHAR>(), threadTextSize);
}

// With no buffer argument this picks the nullptr_t overload, so the text lives in the per-thread
// buffer and not in the object.
const _TCHAR* bdate::c_str() const { return btrdtoa(m_date); }

}  // namespace qlm::db::protocol::nubo
