// The main of the test programs that run in a network namespace of their
// own, with only the loopback up: nothing they do reaches or looks up
// anything outside the machine.

#include <gtest/gtest.h>

#include <cstdio>

#include "testing/process.h"

int main(int argc, char** argv) {
  // Before any thread starts.
  if (!morlo::testing::IsolateNetwork()) {
    std::fprintf(stderr, "%s: cannot take a network namespace of its own\n", argv[0]);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
