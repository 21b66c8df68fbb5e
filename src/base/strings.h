#pragma once
// Small text helpers shared across the program.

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

}  // namespace morlo
