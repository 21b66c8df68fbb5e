#include "platform/time.h"

#include <time.h>

namespace morlo {

std::tm LocalTime(std::time_t secs, long& offsetSeconds) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  offsetSeconds = tm.tm_gmtoff;
  return tm;
}

std::optional<std::time_t> ParseUTCSeconds(const char* text) {
  std::tm tm{};
  if (!strptime(text, "%Y-%m-%dT%H:%M:%S", &tm)) return std::nullopt;
  return timegm(&tm);
}

}  // namespace morlo
