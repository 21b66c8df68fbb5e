// The bounded line reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sstream>

#include "base/env.h"
#include "base/error.h"
#include "platform/files.h"
#include "base/iostreams.h"
#include "record/json_text.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "testing/process.h"

namespace morlo {
namespace {

TEST(IOStreams, ReadLineNeedsALineFeed) {
  struct Case {
    std::string input;
    std::optional<std::string> line;
  } cases[] = {
      // A console's Enter sends a carriage return first: one goes, not more.
      {"yes\n", "yes"}, {"a b\r\nrest", "a b"}, {"x\r\r\n", "x\r"}, {"\r", std::nullopt}, {"\n", ""}, {"", std::nullopt},
      {"no line feed", std::nullopt}, {std::string(10000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(ReadLine(in), c.line) << c.input.substr(0, 20);
  }
}

// `delete ... </dev/zero` must not read on for ever: a line past the bound
// comes back cut, matching no answer, and the rest stays unread.
TEST(IOStreams, ReadLineIsBounded) {
  for (char fill : {'\0', 'y'}) {
    std::istringstream in(std::string(1 << 20, fill) + "\n");
    auto line = ReadLine(in);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->size(), kMaxLineBytes + 1);
    EXPECT_NE(*line, "y");
    EXPECT_EQ(in.tellg(), std::streampos(kMaxLineBytes + 1));
  }
  std::istringstream exact(std::string(kMaxLineBytes, 'x') + "\nnext\n");
  EXPECT_EQ(ReadLine(exact), std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(ReadLine(exact), "next");
}

TEST(IOStreams, TypedLinesAreWithinTheBoundAndHoldNoNul) {
  struct Case {
    std::string line;
    bool typed;
  } cases[] = {
      {"", true}, {"yes\r", true}, {std::string(kMaxLineBytes, 'x'), true}, {"\x1b[A", true},
      {std::string(kMaxLineBytes + 1, 'x'), false}, {std::string(1, '\0'), false},
      {std::string("y\0", 2), false}, {std::string(kMaxLineBytes + 1, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedLine(c.line), c.typed) << c.line.size();
}

}  // namespace
}  // namespace morlo
