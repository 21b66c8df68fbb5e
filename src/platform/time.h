#pragma once
// The calendar as the system keeps it: local time and its offset, and
// timestamps read as UTC.

#include <cstdint>
#include <ctime>
#include <optional>

namespace morlo {

// Seconds are 64-bit everywhere: the 32-bit Windows C library's time_t is a
// 32-bit one, which ends in 2038.

// The local time of secs (since 1970, UTC) and its offset east of UTC in seconds.
std::tm LocalTime(int64_t secs, long& offsetSeconds);

// The time of text's leading "YYYY-MM-DDTHH:MM:SS" (what follows ignored),
// read as UTC; nothing when it does not start so.
std::optional<int64_t> ParseUTCSeconds(const char* text);

}  // namespace morlo
