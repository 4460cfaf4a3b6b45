#ifndef QLM_PLATFORM_CLOCK_H
#define QLM_PLATFORM_CLOCK_H

// Time as the library sees it: a millisecond tick count for intervals, a
// sleep, and the local wall-clock time broken down into its fields.
// All functions are safe to call from several threads.

#include <cstdint>

namespace qlm::platform {

// Milliseconds since an arbitrary fixed point, from a clock that never goes
// back. Wraps at 2^32 like the tick count it replaces; compare differences.
std::uint32_t tickCount();

// Sleeps the calling thread for the given milliseconds; 0 yields.
void sleepMilliseconds(std::uint32_t milliseconds);

struct localTime {
  int year;        // e.g. 2026
  int month;       // 1 to 12
  int day;         // 1 to 31
  int dayOfWeek;   // 0 = Sunday
  int hour;        // 0 to 23
  int minute;      // 0 to 59
  int second;      // 0 to 59 (60 on a leap second)
  int millisecond; // 0 to 999
};

// The current local time, daylight saving applied.
localTime currentLocalTime();

// Seconds that local standard time lies behind UTC (positive west of
// Greenwich), daylight saving not applied; follows the TZ setting.
int standardTimeOffsetSeconds();

}  // namespace qlm::platform

#endif
