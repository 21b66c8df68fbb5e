#pragma once
// Small text helpers shared across the program.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace morlo {

// Double-quoted text with backslash escapes, as Go's %q prints it:
// quotes, backslashes and non-printable characters escaped, printable UTF-8 kept.
std::string Quote(std::string_view s);

std::string ToLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string_view TrimSpace(std::string_view s);
std::string_view TrimRight(std::string_view s, std::string_view chars);

// std::from_chars for a double, rounded correctly on every build: on 32-bit
// x86 the library's fast path multiplies in the x87 unit's 64-bit precision
// and so rounds twice, one unit in the last place off in a few inputs in
// 100,000 ("3362789052716006e20").
std::from_chars_result FromChars(const char* first, const char* last, double& value);

}  // namespace morlo
