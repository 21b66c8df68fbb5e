#pragma once
// The two-character escapes of JSON text, shared by the reader and the
// writer: the character, and the letter after the backslash. (Reading also
// takes "\/" for "/".)

#include <utility>

namespace morlo::jsontext {

inline constexpr std::pair<char, char> kEscapes[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                                     {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}};

}  // namespace morlo::jsontext
