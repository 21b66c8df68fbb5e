#pragma once
// What the connection setup asks for a token before every remote call.

#include <string>
#include <vector>

#include "auth/response.h"
#include "base/error.h"

namespace morlo::auth {

struct Authenticator {
  virtual ~Authenticator() = default;
  virtual Result<Response> Authenticate(const std::vector<std::string>& scopes) = 0;
};

}  // namespace morlo::auth
