#ifndef QLM_RTL_DATE_H
#define QLM_RTL_DATE_H

// Date helpers on "YYYY/MM/DD" texts and Julian day numbers (the standard
// astronomical day count: 1900-01-01 is 2415021, 1980-01-01 is 2444240),
// for the proleptic Gregorian calendar. Texts are in the build's text
// character unless a function names its kind. Positions in a date text are
// fixed (year at 0, month at 5, day at 8); neither separators nor ranges are
// checked. Results of JNum2Date live in a per-thread buffer that the next call
// in the same thread overwrites; everything else writes only into the
// caller's buffer and is safe from several threads.

#include "qlm/platform/tchar.h"

#include <cstddef>

namespace qlm::rtl {

// The day of a YYYY/MM/DD text.
int GetDate(const _TCHAR* date);
// The year; with previousMonth, the year of the month before (one less for
// January).
int GetYear(const _TCHAR* date, bool previousMonth);
// The month; with previousMonth, the month before (12 for January).
int GetMonth(const _TCHAR* date, bool previousMonth);

// Whether the year is a leap year.
bool IsUrudosi(int year);

// Writes "YYYY/MM/DD" of the dayOfYear-th day of the year (1 is January 1st)
// into buffer (11 characters; null writes nothing) and returns true. A day
// past the end of the year gives false and December 31st of the year, or
// with nextYear the day it falls on in the following year(s). A day below 1
// gives false and January 1st.
bool GetDatefromYearSerialDays(int year, int dayOfYear, _TCHAR* buffer, bool nextYear);

// The Julian day number of a YYYY/MM/DD text (null gives 0). Months above 12
// count as 12 full months; days are added as they are.
int JDate2Num(const wchar_t* date);
int JDate2Num(const char* date);

// "YYYY/MM/DD" of a Julian day number from 1900-01-01 on, in the per-thread
// buffer; null for earlier days.
const _TCHAR* JNum2Date(int julianDay);

// YYYY/MM/DD as the number YYYYMMDD.
long StrToLongDate(const _TCHAR* date);
// YYYYMMDD as "YYYY/MM/DD" into buffer (11 characters); 0 gives "0000/00/00".
_TCHAR* LongToStrDate(long date, _TCHAR* buffer);
// HHMMSS as "HH:MM:SS" into buffer (9 characters).
_TCHAR* LongToStrTime(long time, _TCHAR* buffer);

// The current local date and time as narrow "YYYY/MM/DD hh:mm:ss", at most
// size bytes with the terminator. Returns buffer.
char* dateTimeStr(char* buffer, unsigned int size);

// Our own helpers: the Julian day number of a calendar date (months outside
// 1 to 12 as for JDate2Num) and the calendar date of a Julian day number.
int julianDayOf(int year, int month, int day);

struct calendarDate {
  int year;
  int month;
  int day;
};
calendarDate calendarDateOf(int julianDay);

}  // namespace qlm::rtl

#endif
