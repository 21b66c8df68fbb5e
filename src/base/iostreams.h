#pragma once
// The streams a command reads and writes. Tests hand in string streams.

#include <iostream>

namespace morlo {

struct IOStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  static IOStreams System() { return {std::cin, std::cout, std::cerr}; }
};

}  // namespace morlo
