#pragma once
// The streams a command reads and writes, and whether each is a terminal.
// Tests hand in string streams, which are none.

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

namespace morlo {

struct IOStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;

  static IOStreams System() {
    return {std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1,
            ::isatty(STDERR_FILENO) == 1};
  }
};

// One line typed by the user, without its line feed. Input that ends (or
// fails) before a line feed gives nothing: an answer counts only once Enter
// was pressed.
inline std::optional<std::string> ReadLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) || in.eof()) return std::nullopt;
  return line;
}

}  // namespace morlo
