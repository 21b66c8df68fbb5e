#pragma once
// Shared fixture pieces of the authentication tests.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "auth/context.h"
#include "testing/process.h"

namespace morlo::auth {

// A fresh HOME for the library (so the token cache starts empty), the
// process's other variables, the system clock and random source, and an
// HTTP client of its own; the process's own HOME is left alone.
class AuthTest : public ::testing::Test {
 private:
  testing::TempDir home_;

  static Context NewContext(const std::string& home) {
    Environment env = Environment::Process();
    env.lookup = [home, process = env.lookup](const std::string& name) {
      return name == "HOME" ? home : process(name);
    };
    auto client = std::make_shared<http::Client>(env);
    return Context(std::move(env), std::move(client));
  }

 protected:
  Context ctx = NewContext(home_.path());

  // Freezes the library's clock at `t`.
  void FreezeClock(std::chrono::system_clock::time_point t) {
    ctx.env.now = [t] { return t; };
  }

  const std::string& Home() const { return home_.path(); }
};

inline int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace morlo::auth
