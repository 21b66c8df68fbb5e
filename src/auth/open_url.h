#pragma once
// Opening a URL in the user's browser through the system's URL handler.

#include <string>

#include "base/env.h"
#include "base/error.h"

namespace morlo::auth {

// Starts the handler (xdg-open on the PATH of `env` on Linux, open on macOS, rundll32 on
// Windows) and does not wait for it; only a failure to start it is an error.
// Its input and output are /dev/null.
Result<> openURL(const std::string& url, const Environment& env);

}  // namespace morlo::auth
