#pragma once
// The page the callback server sends to the browser. Its script posts the
// redirect's fragment back as JSON and shows the outcome as plain text.

#include <string_view>

namespace morlo::auth {

extern const std::string_view callbackPage;

}  // namespace morlo::auth
