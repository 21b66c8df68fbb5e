#include "platform/time.h"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace morlo {

// The 64-bit forms of the C library's calls: time_t is 32 bits wide on
// 32-bit Windows.
std::tm LocalTime(int64_t secs, long& offsetSeconds) {
  const __time64_t t = secs;
  std::tm tm{};
  ::_localtime64_s(&tm, &t);
  std::tm utc{};
  ::_gmtime64_s(&utc, &t);
  // The offset is what the two readings of one instant differ by.
  utc.tm_isdst = tm.tm_isdst;
  offsetSeconds = static_cast<long>(::_mkgmtime64(&tm) - ::_mkgmtime64(&utc));
  return tm;
}

std::optional<int64_t> ParseUTCSeconds(const char* text) {
  int year, month, day, hour, minute, second;
  int used = 0;
  if (std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used != 19 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  // By the calendar, not by _mkgmtime64, which refuses times before 1970
  // and after 3000. A day past the month's end runs into the next, as
  // timegm has it.
  namespace chrono = std::chrono;
  const chrono::year_month_day date(chrono::year(year), chrono::month(static_cast<unsigned>(month)), chrono::day(1));
  const int64_t days = chrono::sys_days(date).time_since_epoch().count() + day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace morlo
