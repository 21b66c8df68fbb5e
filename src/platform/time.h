#pragma once
// The calendar as the system keeps it: local time and its offset, and
// timestamps read as UTC.

#include <ctime>
#include <optional>

namespace morlo {

// The local time of secs (since 1970, UTC) and its offset east of UTC in seconds.
std::tm LocalTime(std::time_t secs, long& offsetSeconds);

// The time of text's leading "YYYY-MM-DDTHH:MM:SS" (what follows ignored),
// read as UTC; nothing when it does not start so.
std::optional<std::time_t> ParseUTCSeconds(const char* text);

}  // namespace morlo
