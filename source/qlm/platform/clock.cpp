/*
 * Reads time through POSIX calls: the monotonic clock for tick counts, the realtime clock for
 * local date and time, nanosleep for waits and tzset for the zone offset.
 */
#include "qlm/platform/clock.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace qlm::platform {

std::uint32_t tickCount()
{
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits, then cut to the low 32, so the count wraps after about 49.7 days.
  const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void sleepMilliseconds(std::uint32_t milliseconds)
{
  // 2500 ms becomes 2 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second or
  // more.
  timespec remaining{static_cast<time_t>(milliseconds / 1000u),
                     static_cast<long>(milliseconds % 1000u) * 1000000L};
  // Sleep the whole interval even when a signal interrupts it.
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

localTime currentLocalTime()
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  localTime result{};
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.dayOfWeek = parts.tm_wday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000L);
  return result;
}

int standardTimeOffsetSeconds()
{
  // tzset() rewrites the global it reports in; keep readers apart.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  tzset();
  return static_cast<int>(timezone);
}

}  // namespace qlm::platform
