#pragma once
// Points in time as the token cache stores them: RFC 3339 text with up to nine
// fractional digits, the zero time being year 1 (no lifetime known).

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morlo::auth {

struct Time {
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z as Unix time

  int64_t seconds = kZeroSeconds;  // Unix time
  int32_t nanos = 0;               // 0..999999999

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  static Time From(std::chrono::system_clock::time_point t);
  Time AddSeconds(int64_t s) const { return Time{seconds + s, nanos}; }
  auto operator<=>(const Time&) const = default;
};

// The local zone with its numeric offset ("Z" for UTC); the zero time in UTC.
std::string FormatRFC3339(const Time& t);
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace morlo::auth
