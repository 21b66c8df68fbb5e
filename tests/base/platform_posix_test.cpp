// The platform layer on POSIX systems: socket waits on a socket pair, a
// second name as a hard link, and a path below a file.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/net.h"
#include "testing/process.h"

namespace morlo {
namespace {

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

// Where a file stands in for a directory, whether anything is below it cannot be told.
TEST(PlatformFiles, PathBelowAFileIsAnError) {
  testing::TempDir dir;
  std::string file = dir.Write("file", "x");
  auto below = PathExists(file + "/below");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().What(), "stat " + file + "/below: not a directory");
}

}  // namespace
}  // namespace morlo
