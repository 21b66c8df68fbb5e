#pragma once
// UTF-8 decoding shared by the quoting and escaping code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morlo {

// The code point of the UTF-8 sequence at s[i] and its length in bytes, or
// code point -1 and length 1 for a byte that starts no valid sequence
// (overlong forms and surrogates included).
struct Rune {
  int32_t code;
  size_t length;
};
Rune DecodeRune(std::string_view s, size_t i);

// Number of code points, an invalid byte counting as one.
size_t RuneCount(std::string_view s);

bool ValidUtf8(std::string_view s);
// s with every invalid byte replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

// Text from outside made safe to print: C0 controls and DEL in caret form
// ("^[", "^?"), C1 controls and the bidirectional overrides and isolates as
// "\u009b" / "\u202e", and bytes that are no UTF-8 as "\x9b", so that they
// can neither drive the terminal nor reorder what the reader sees. Everything
// else, line feeds included, is escaped or kept the same way everywhere.
std::string EscapeControls(std::string_view s);

// One line of text from outside as a table cell or completion candidate shows
// it: cut at the first line feed (marked "..."), then EscapeControls.
std::string EscapeLine(std::string_view s);

}  // namespace morlo
