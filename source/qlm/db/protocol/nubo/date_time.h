#ifndef QLM_DB_PROTOCOL_NUBO_DATE_TIME_H
#define QLM_DB_PROTOCOL_NUBO_DATE_TIME_H

// Dates and times as records store them, and their texts.
//
// btrDate, btrTime and btrDateTime are the packed little-endian layouts of
// the Date, Time and date-time field types; each also has an integer form
// (the same bytes read as one little-endian integer), which the parsers
// return and the constructors accept. btrTimeStamp is a count of
// 100-nanosecond ticks since 0001-01-01 00:00 UTC; it is made from and shown
// as local standard time (the local zone's offset without daylight saving),
// so a value made from a local date and time shows that date and time again.
// bdate wraps a btrDate with accessors for its parts.
//
// Texts: dates "YYYY/MM/DD" (10 characters), times "hh:mm:ss" (8),
// date-times "YYYY/MM/DD hh:mm:ss" (19). Functions given a null buffer, and
// bdate's text accessors, return text in a per-thread buffer that the next
// such call in the same thread overwrites. Otherwise all of this is plain
// values and functions, safe from several threads. Writes never exceed the
// buffer sizes given below; parts too wide for their fields are cut.

#include "qlm/platform/tchar.h"

#include <cstddef>
#include <cstdint>

namespace qlm::db::protocol::nubo {

#pragma pack(push, 1)

// Integer form: year << 16 | month << 8 | day.
struct btrDate {
  std::int8_t day;
  std::int8_t month;
  std::int16_t year;

  btrDate() : day(0), month(0), year(0) {}
  btrDate(int value)
      : day(static_cast<std::int8_t>(value & 0xFF)),
        month(static_cast<std::int8_t>((value >> 8) & 0xFF)),
        year(static_cast<std::int16_t>((value >> 16) & 0xFFFF))
  {
  }
  int i() const
  {
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(year)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(month)) << 8) |
                            static_cast<std::uint8_t>(day));
  }
};

// Integer form: hours << 24 | minutes << 16 | seconds << 8 | hundredths.
struct btrTime {
  std::int8_t hundredths;
  std::int8_t seconds;
  std::int8_t minutes;
  std::int8_t hours;

  btrTime() : hundredths(0), seconds(0), minutes(0), hours(0) {}
  btrTime(int value)
      : hundredths(static_cast<std::int8_t>(value & 0xFF)),
        seconds(static_cast<std::int8_t>((value >> 8) & 0xFF)),
        minutes(static_cast<std::int8_t>((value >> 16) & 0xFF)),
        hours(static_cast<std::int8_t>((value >> 24) & 0xFF))
  {
  }
  int i() const
  {
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint8_t>(hours)) << 24) |
                            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(minutes)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<std::uint8_t>(seconds)) << 8) |
                            static_cast<std::uint8_t>(hundredths));
  }
};

// Integer form: date << 32 | time.
struct btrDateTime {
  btrTime time;
  btrDate date;

  btrDateTime() {}
  btrDateTime(std::int64_t value)
      : time(static_cast<int>(value & 0xFFFFFFFF)), date(static_cast<int>(value >> 32))
  {
  }
  btrDateTime(const btrDate& d, const btrTime& t) : time(t), date(d) {}
  std::int64_t i64() const
  {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(date.i())) << 32) |
                                     static_cast<std::uint32_t>(time.i()));
  }
};

struct btrTimeStamp {
  std::uint64_t ticks;  // 100 ns since 0001-01-01 00:00 UTC

  explicit btrTimeStamp(std::uint64_t value = 0) : ticks(value) {}
  explicit btrTimeStamp(const char* text);
  explicit btrTimeStamp(const wchar_t* text);
  // A local date and time (hundredths dropped). Dates before 0001-01-01
  // give 0.
  btrTimeStamp(const btrDate& date, const btrTime& time);

  // "YYYY/MM/DD hh:mm:ss" of the local standard time, into a buffer of 20
  // characters.
  char* toString(char* buffer) const;
  wchar_t* toString(wchar_t* buffer) const;

  // Sets the count from "YYYY/MM/DD hh:mm:ss" (the time only when exactly 8
  // characters follow the first blank, else midnight).
  void fromString(const char* text);
  void fromString(const wchar_t* text);

  // The Julian day number of the local date; seconds receives the seconds
  // since its midnight.
  int getDateTimeInt(int& seconds) const;
};

#pragma pack(pop)

class bdate {
 public:
  bdate(int date);                  // a btrDate's integer form
  explicit bdate(const _TCHAR* date);  // YYYY/MM/DD

  short year() const { return m_date.year; }
  char month() const { return static_cast<char>(m_date.month); }
  char date() const { return static_cast<char>(m_date.day); }
  int btr_date() const { return m_date.i(); }

  // Per-thread texts: "%d" of the part, and the whole date.
  const _TCHAR* year_str() const;
  const _TCHAR* month_str() const;
  const _TCHAR* date_str() const;
  const _TCHAR* c_str() const;

 private:
  btrDate m_date;
};

static_assert(sizeof(btrDate) == 4, "btrDate is a 4-byte record value");
static_assert(sizeof(btrTime) == 4, "btrTime is a 4-byte record value");
static_assert(sizeof(btrDateTime) == 8, "btrDateTime is an 8-byte record value");
static_assert(sizeof(btrTimeStamp) == 8, "btrTimeStamp is an 8-byte record value");
static_assert(sizeof(bdate) == 4, "bdate holds exactly one btrDate");

// Dates. atobtrd reads "YYYY/MM/DD" (any separators), alone or followed by
// 'T' or a blank; anything else, or null, gives 0. btrdtoa writes
// "YYYY/MM/DD", or "YYYY-MM-DD" with dashes set, into 11 characters.
btrDate atobtrd(const char* date);
btrDate atobtrd(const wchar_t* date);
char* btrdtoa(const btrDate& date, char* buffer, bool dashes = false);
wchar_t* btrdtoa(const btrDate& date, wchar_t* buffer, bool dashes = false);
_TCHAR* btrdtoa(const btrDate& date, std::nullptr_t buffer = nullptr, bool dashes = false);

// Times. atobtrt reads exactly "hh:mm:ss" (any separators; hundredths 0);
// anything else gives 0. btrttoa writes "hh:mm:ss", or "hh-mm-ss" with dashes
// set, into 9 characters; hundredths are not shown.
btrTime atobtrt(const char* time);
btrTime atobtrt(const wchar_t* time);
char* btrttoa(const btrTime& time, char* buffer, bool dashes = false);
wchar_t* btrttoa(const btrTime& time, wchar_t* buffer, bool dashes = false);
_TCHAR* btrttoa(const btrTime& time, std::nullptr_t buffer = nullptr, bool dashes = false);

// Date-times. btrstoa writes "YYYY/MM/DD hh:mm:ss", or "YYYY-MM-DDThh:mm:ss"
// with isoForm set, into 21 characters (null: per-thread buffer). atobtrs
// reads the date from the start and the time after the first 'T', or else
// the first blank (midnight when there is neither).
_TCHAR* btrstoa(const btrDateTime& dateTime, _TCHAR* buffer = nullptr, bool isoForm = false);
btrDateTime atobtrs(const _TCHAR* dateTime);

// Today's local date, and the local time now (hundredths from milliseconds).
btrDate getNowDate();
btrTime getNowTime();

}  // namespace qlm::db::protocol::nubo

#endif
