#pragma once
// What the authentication library reads of its surroundings (the clock,
// HOME for the token cache, MORLOCTL_IDP_URL, PATH for the browser opener)
// and its randomness. The program hands in its Environment once; tests
// replace the parts they control.

#include <chrono>
#include <functional>
#include <string>

#include "base/env.h"
#include "base/error.h"

namespace morlo::auth {

struct Seams {
  Environment env;
  std::function<Result<std::string>(size_t)> randomBytes;
  // How long a browser login waits for the callback.
  std::chrono::milliseconds loginTimeout{std::chrono::seconds(180)};
};

// The process-wide seams; the defaults are the process environment, the
// system clock and the system's random source.
Seams& seams();
void ResetSeams();

inline std::chrono::system_clock::time_point Now() { return seams().env.now(); }

}  // namespace morlo::auth
