#include "base/env.h"

#include <cstdlib>

namespace morlo {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

}  // namespace morlo
