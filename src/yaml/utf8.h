#pragma once
// UTF-8 checks for texts handed to the writers.

#include <string>
#include <string_view>

namespace morlo::yaml {

bool ValidUtf8(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);
// Length of the valid sequence at s[i], 0 when invalid.
size_t Utf8Length(std::string_view s, size_t i);

}  // namespace morlo::yaml
