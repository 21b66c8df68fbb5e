#pragma once
// Shared fixture pieces of the authentication tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "auth/seams.h"
#include "support/process.h"

namespace morlo::auth {

// A fresh HOME (so the token cache starts empty) and default seams.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("HOME");
    oldHome_ = old ? old : "";
    morlo::testing::SetEnv("HOME", home_.path().c_str());
    ResetSeams();
  }
  void TearDown() override {
    morlo::testing::SetEnv("HOME", oldHome_.c_str());
    ResetSeams();
  }

  // Freezes the library's clock at `t`.
  void FreezeClock(std::chrono::system_clock::time_point t) {
    seams().now = [t] { return t; };
  }

  const std::string& Home() const { return home_.path(); }

 private:
  testing::TempDir home_;
  std::string oldHome_;
};

inline int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace morlo::auth
