#include "platform/time.h"

#include <time.h>

namespace morlo {

// The Linux builds are 64-bit ones.
static_assert(sizeof(std::time_t) == sizeof(int64_t));

std::tm LocalTime(int64_t secs, long& offsetSeconds) {
  const std::time_t t = secs;
  std::tm tm{};
  localtime_r(&t, &tm);
  offsetSeconds = tm.tm_gmtoff;
  return tm;
}

std::optional<int64_t> ParseUTCSeconds(const char* text) {
  std::tm tm{};
  if (!strptime(text, "%Y-%m-%dT%H:%M:%S", &tm)) return std::nullopt;
  return timegm(&tm);
}

}  // namespace morlo
