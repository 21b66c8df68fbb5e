// The platform layer's own small functions on every system: address text,
// time parsing and whether a path exists (POSIX's own in
// platform_posix_test.cpp, Windows' in platform_windows_test.cpp).

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/time.h"
#include "testing/process.h"

namespace morlo {
namespace {

TEST(PlatformNet, AddressTextRoundTrips) {
  struct Case {
    const char* text;
    bool v4;
    bool v6;
    const char* shown;  // as written back
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, "127.0.0.1"},
      {"::1", false, true, "::1"},
      {"2001:DB8:0:0:0:0:0:1", false, true, "2001:db8::1"},
      {"::ffff:10.0.0.1", false, true, "::ffff:10.0.0.1"},
      {"1.2.3", false, false, ""},
      {"256.0.0.1", false, false, ""},
      {"example.com", false, false, ""},
      {"", false, false, ""},
      {"[::1]", false, false, ""},
  };
  for (const auto& c : cases) {
    unsigned char v4[4];
    unsigned char v6[16];
    EXPECT_EQ(ParseIPv4(c.text, v4), c.v4) << c.text;
    EXPECT_EQ(ParseIPv6(c.text, v6), c.v6) << c.text;
    if (c.v4) {
      EXPECT_EQ(IPv4Text(v4), c.shown);
    }
    if (c.v6) {
      EXPECT_EQ(IPv6Text(v6), c.shown);
    }
  }
}

TEST(PlatformTime, ParsesLeadingUTCTimestamps) {
  EXPECT_EQ(ParseUTCSeconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseUTCSeconds("2024-02-29T12:34:56.789+02:00"), 1709210096);
  EXPECT_EQ(ParseUTCSeconds("2024-02-29"), std::nullopt);
  EXPECT_EQ(ParseUTCSeconds("not a time"), std::nullopt);
  EXPECT_EQ(ParseUTCSeconds(""), std::nullopt);
}

// Past the ends of a 32-bit time_t (2038 and 2106), as 32-bit Windows has
// one, and of the Windows C library's calendar (1970 to 3000), the seconds
// are read whole, as on Linux; a day past its month's end counts on.
TEST(PlatformTime, TimestampsPast32BitSecondsReadWhole) {
  const std::pair<const char*, int64_t> cases[] = {
      {"2038-01-19T03:14:07Z", (int64_t{1} << 31) - 1},
      {"2038-01-19T03:14:08Z", int64_t{1} << 31},
      {"2106-02-07T06:28:15Z", (int64_t{1} << 32) - 1},
      {"2106-02-07T06:28:16Z", int64_t{1} << 32},
      {"2999-12-31T23:59:59Z", 32503679999},
      {"3001-01-01T00:00:00Z", 32535216000},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"1969-12-31T23:59:59Z", -1},
      {"0001-01-01T00:00:00Z", -62135596800},
      {"2024-02-30T00:00:00Z", 1709251200},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(ParseUTCSeconds(text), secs) << text;
}

// Before 1970 and after 3000, where Windows' own conversion stops, as on
// Linux; a second before 1970 is -1, which that conversion gives for failure.
TEST(PlatformTime, TimestampsOfAnyFourDigitYearRead) {
  const std::pair<const char*, int64_t> cases[] = {
      {"1969-12-31T23:59:59Z", -1},
      {"1901-12-13T20:45:52Z", -(int64_t{1} << 31)},
      {"1000-01-01T00:00:00Z", -30610224000},
      {"0000-01-01T00:00:00Z", -62167219200},
      {"3001-01-01T00:00:00Z", 32535216000},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2024-02-31T00:00:00Z", 1709337600},  // the second of March
      {"2024-12-31T23:59:60Z", 1735689600},
  };
  for (const auto& [text, secs] : cases) EXPECT_EQ(ParseUTCSeconds(text), secs) << text;
}

TEST(PlatformFiles, PathExistsTellsPresentFromMissing) {
  testing::TempDir dir;
  EXPECT_EQ(PathExists(dir.path()), true);
  EXPECT_EQ(PathExists(dir.path() + "/none"), false);
}

}  // namespace
}  // namespace morlo
