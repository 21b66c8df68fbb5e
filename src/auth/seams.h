#pragma once
// Time and randomness of the authentication library, replaceable by tests.

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace morlo::auth {

struct Seams {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<Result<std::string>(size_t)> randomBytes;
  // How long a browser login waits for the callback.
  std::chrono::milliseconds loginTimeout{std::chrono::seconds(180)};
};

// The process-wide seams; the defaults are the system clock and random source.
Seams& seams();
void ResetSeams();

inline std::chrono::system_clock::time_point Now() { return seams().now(); }

}  // namespace morlo::auth
