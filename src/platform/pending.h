#pragma once
// What the systems' file code shares: the names of temporaries and pending
// files, and where a path needs a separator before its next part.

#include <cstdint>
#include <string>
#include <string_view>

namespace morlo::pending {

// Temporary files are named "<target>.tmp-" and six letters or digits.
inline constexpr std::string_view kTempMarker = ".tmp-";
inline constexpr size_t kTempLetters = 6;

// Whether name is prefix and six letters or digits.
bool IsPendingName(std::string_view name, std::string_view prefix);

// Six letters or digits made from n.
std::string RandomLetters(uint64_t n);

// Whether a part joined after `path` needs a separator first; the system's own.
bool NeedsSeparatorAfter(std::string_view path);

}  // namespace morlo::pending
