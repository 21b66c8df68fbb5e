// Errors, quoting, escapes and the string helpers.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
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

// Numbers that 32-bit x86's x87 arithmetic rounded one unit off in the
// library's fast path (mantissa under 2^53, power of ten up to 22), found
// among 300,000 random texts; their correctly rounded bits are the 64-bit
// builds'. The rest are the fast path's edges.
TEST(FromChars, RoundsAsThe64BitBuildsDo) {
  struct Case {
    const char* text;
    uint64_t bits;
  } cases[] = {
      {"3362789052716006e20", 0x475030f52060ce59}, {"6541897144747630e12", 0x45b523549ad35ad9},
      {"4363021626685879e15", 0x464b88d7736c5a0b}, {"2672093572323546e18", 0x46e077d1ffbe83e1},
      {"6312232074260963e5", 0x44411bfda9652397},  {"9001867100695783e17", 0x46c630fa111fac65},
      {"7480127350720679e10", 0x454eefe494be6023}, {"7397697025741703e13", 0x45ede10a192b2de9},
      {"3.362789052716006e+35", 0x475030f52060ce59}, {"6.312232074260962e20", 0x44411bfda9652397},
      {"9007199254740993", 0x4340000000000000},    {"9007199254740992e22", 0x47d0f0cf064dd592},
      {"1e-22", 0x3b5e392010175ee6},               {"0.1", 0x3fb999999999999a},
      {"-2.5e3", 0xc0a3880000000000},
  };
  for (const auto& c : cases) {
    double d = 0;
    std::string_view text = c.text;
    auto r = FromChars(text.data(), text.data() + text.size(), d);
    ASSERT_EQ(r.ec, std::errc()) << c.text;
    EXPECT_EQ(r.ptr, text.data() + text.size()) << c.text;
    EXPECT_EQ(std::bit_cast<uint64_t>(d), c.bits) << c.text;
  }
  double d = 7;
  std::string_view huge = "1e400";
  EXPECT_EQ(FromChars(huge.data(), huge.data() + huge.size(), d).ec, std::errc::result_out_of_range);
}

}  // namespace
}  // namespace morlo
