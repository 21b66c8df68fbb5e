#pragma once
// The streams a command reads and writes, and whether each is a terminal.
// Tests hand in string streams, which are none.

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace morlo {

struct IOStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;

  static IOStreams System() {
    return {std::cin, std::cout, std::cerr, IsTerminal(0), IsTerminal(1), IsTerminal(2)};
  }
};

// The error of output that could not be written, whichever command wrote it.
inline constexpr const char* kWriteError = "error writing output";

// The longest answer a prompt reads; far beyond any name or word it expects.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// One line typed by the user, without its line feed and a carriage return
// just before it (what a Windows console sends for Enter). Input that ends (or
// fails) before a line feed gives nothing: an answer counts only once Enter
// was pressed. A line longer than kMaxLineBytes is not read to its end (it
// may have none: </dev/zero); its first kMaxLineBytes + 1 bytes come back,
// which match no expected answer.
inline std::optional<std::string> ReadLine(std::istream& in) {
  std::string line;
  for (;;) {
    int c = in.get();
    if (c == std::istream::traits_type::eof()) return std::nullopt;
    if (c == '\n') {
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    line.push_back(static_cast<char>(c));
    if (line.size() > kMaxLineBytes) return line;
  }
}

// Whether a line from ReadLine can have come from a keyboard: one cut at the
// bound, or one holding a NUL, comes from a device or a file (</dev/zero).
// A prompt that accepts any line takes such a line as the end of input.
inline bool TypedLine(std::string_view line) {
  return line.size() <= kMaxLineBytes && line.find('\0') == std::string_view::npos;
}

}  // namespace morlo
