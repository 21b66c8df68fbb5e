#include <gtest/gtest.h>

#include <cstdio>

#include "support/process.h"

int main(int argc, char** argv) {
  // Before any thread starts.
  if (!morlo::testing::IsolateNetwork()) {
    std::fprintf(stderr, "proxy_test: cannot take a network namespace of its own\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
