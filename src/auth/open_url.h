#pragma once
// Opening a URL in the user's browser through the system's URL handler.

#include <string>

#include "base/error.h"

namespace morlo::auth {

// Starts the handler (xdg-open on PATH on Linux, open on macOS, rundll32 on
// Windows) and does not wait for it; only a failure to start it is an error.
// Its input and output are /dev/null.
Result<> openURL(const std::string& url);

}  // namespace morlo::auth
