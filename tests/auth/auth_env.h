#pragma once
// Shared fixture pieces of the authentication tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "auth/seams.h"
#include "support/process.h"

namespace morlo::auth {

// A fresh HOME for the library (so the token cache starts empty) and
// otherwise default seams; the process's own HOME is left alone.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSeams();
    seams().env.lookup = [home = home_.path()](const std::string& name) {
      return name == "HOME" ? home : Getenv(name.c_str());
    };
  }
  void TearDown() override { ResetSeams(); }

  // Freezes the library's clock at `t`.
  void FreezeClock(std::chrono::system_clock::time_point t) {
    seams().env.now = [t] { return t; };
  }

  const std::string& Home() const { return home_.path(); }

 private:
  testing::TempDir home_;
};

inline int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace morlo::auth
