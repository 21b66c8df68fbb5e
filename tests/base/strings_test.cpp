// Errors, quoting, escapes and the string helpers.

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

TEST(Quote, MatchesGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"with space", R"("with space")"},
      {"q\"uote\\back", R"("q\"uote\\back")"},
      {"a\nb\tc\rd\a\b\f\v", R"("a\nb\tc\rd\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"del\x7f", R"("del\x7f")"},
      {"grüße 日本 🎉", "\"grüße 日本 🎉\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc2\xa0nbsp", R"("\u00a0nbsp")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControls, ShowsControlsAndDirectionOverrides) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain ünï text", "plain ünï text"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"a\nb\r\tc\x7f", "a^Jb^M^Ic^?"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
      {"\u202A\u202B\u202C\u202D\u202E", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"\u2029\u206A", "\u2029\u206A"},  // neighbours kept
      {"bad\xff", "bad\\xff"},
      {"lone csi\x9b" "2J, cut \xe2\x82", "lone csi\\x9b2J, cut \\xe2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

TEST(Error, WrapKeepsCause) {
  Error inner("boom");
  Error outer = Error::Wrap("error getting configuration: ", inner);
  EXPECT_EQ(outer.What(), "error getting configuration: boom");
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->What(), "boom");
  EXPECT_EQ(&outer.Root(), outer.Cause());
}

TEST(Strings, SplitJoinTrim) {
  EXPECT_EQ(Split("a/b/c", "/"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Split("", "/"), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(TrimSpace("  x y \n"), "x y");
  EXPECT_TRUE(EqualFold("Current-Endpoint", "current-endpoint"));
}

}  // namespace
}  // namespace morlo
