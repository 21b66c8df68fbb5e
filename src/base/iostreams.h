#pragma once
// The streams a command reads and writes. Tests hand in string streams.

#include <iostream>
#include <optional>
#include <string>

namespace morlo {

struct IOStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  static IOStreams System() { return {std::cin, std::cout, std::cerr}; }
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
