// The platform layer's own small functions: address text, socket waits,
// time parsing and the second name of a file.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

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

TEST(PlatformNet, WaitForSocketsTellsWhatIsReady) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  SocketWait quiet[] = {{pair[0], true, false}};
  EXPECT_EQ(WaitForSockets(quiet, 0), 0);
  EXPECT_FALSE(quiet[0].readable || quiet[0].writable || quiet[0].woken);

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  SocketWait both[] = {{pair[0], true, true}, {pair[1], false, true}};
  EXPECT_EQ(WaitForSockets(both, 1000), 2);
  EXPECT_TRUE(both[0].readable && both[0].writable && both[0].woken);
  EXPECT_TRUE(!both[1].readable && both[1].writable && both[1].woken);

  // A peer that went away reads as readable: the read tells.
  close(pair[1]);
  char c;
  ASSERT_EQ(read(pair[0], &c, 1), 1);
  SocketWait hungUp[] = {{pair[0], true, false}};
  EXPECT_EQ(WaitForSockets(hungUp, 1000), 1);
  EXPECT_TRUE(hungUp[0].readable);
  close(pair[0]);
}

TEST(PlatformTime, ParsesLeadingUTCTimestamps) {
  EXPECT_EQ(ParseUTCSeconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(ParseUTCSeconds("2024-02-29T12:34:56.789+02:00"), 1709210096);
  EXPECT_EQ(ParseUTCSeconds("2024-02-29"), std::nullopt);
  EXPECT_EQ(ParseUTCSeconds("not a time"), std::nullopt);
  EXPECT_EQ(ParseUTCSeconds(""), std::nullopt);
}

TEST(PlatformFiles, SecondNameIsALinkWhereTheSystemAllows) {
  testing::TempDir dir;
  std::string file = dir.Write("prog", "build");
  std::string old = dir.path() + "/prog_old";
  dir.Write("prog_old", "stale");
  auto linked = KeepUnderSecondName(file, old, true);
  ASSERT_TRUE(linked) << linked.error().What();
  EXPECT_TRUE(*linked);
  EXPECT_EQ(dir.Read("prog"), "build");
  EXPECT_EQ(dir.Read("prog_old"), "build");

  ASSERT_TRUE(RemoveFile(old));
  auto renamed = KeepUnderSecondName(file, old, false);
  ASSERT_TRUE(renamed) << renamed.error().What();
  EXPECT_FALSE(*renamed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(dir.Read("prog_old"), "build");

  auto missing = KeepUnderSecondName(file, old, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "rename " + file + ": no such file or directory");
}

TEST(PlatformFiles, PathExistsTellsMissingFromUnknown) {
  testing::TempDir dir;
  EXPECT_EQ(PathExists(dir.path()), true);
  EXPECT_EQ(PathExists(dir.path() + "/none"), false);
  std::string file = dir.Write("file", "x");
  auto below = PathExists(file + "/below");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().What(), "stat " + file + "/below: not a directory");
}

}  // namespace
}  // namespace morlo
