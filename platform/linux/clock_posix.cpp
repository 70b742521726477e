/*
 * Converts between calendar fields in the system's time zone and time_t, and reads the current
 * time.
 */
#include <time.h>

#include "platform/clock/clock.h"

namespace velumar::clock {

std::optional<time_t> MakeLocalTime(int year, int month, int day, int hour, int minute,
                                    int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // the system decides daylight saving
  // mktime carries out-of-range fields over instead of refusing them: 30 February 2023 becomes 2
  // March.
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return t;
}

time_t WallClockNow() { return time(nullptr); }

std::tm LocalTime(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace velumar::clock
