#pragma once
// What the authentication library takes from the run: its Environment (HOME
// for the token cache, MORLOCTL_IDP_URL, PATH for the browser opener, the
// clock), its randomness and its HTTP client. The program hands in its own;
// tests hand in the parts they control.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "net/http.h"

namespace morlo::auth {

// `n` random bytes.
using RandomSource = std::function<Result<std::string>(size_t n)>;

struct Context {
  // The system's random source.
  Context(Environment environment, std::shared_ptr<http::Client> client);

  Environment env;
  RandomSource randomBytes;
  std::shared_ptr<http::Client> http;
  // How long a browser login waits for the callback.
  std::chrono::milliseconds loginTimeout{std::chrono::seconds(180)};

  std::chrono::system_clock::time_point Now() const { return env.now(); }
};

}  // namespace morlo::auth
