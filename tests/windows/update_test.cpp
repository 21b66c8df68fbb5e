// The self-update of the Windows build under wine: an older build (one byte
// more at its end) finds the released one in a dist/ served over HTTPS, is
// told yes as a Windows console sends it, and is replaced. The running
// program cannot be removed: it stands as morloctl.exe_old until the next
// run of the new build removes it.

#include "base/crypto.h"
#include "testing/update_server.h"
#include "windows.h"

namespace morlo::windows_test {
namespace {

Lines Entries(const std::string& dir) {
  Lines names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsUpdate, AnOlderBuildUpdatesItselfFromTheDist) {
  REQUIRE_WINDOWS_BUILD();
  // dist/ as the release lays it out for windows/amd64.
  TempDir dist;
  std::string released = Slurp(kBinary);
  dist.Write("url-schema.json", "{\"url\": \"/%s/%s-%s/%s\", \"vars\": [\"name\", \"OS\", \"ARCH\", \"name\"]}\n");
  dist.Write("morloctl/windows-amd64/morloctl", released);
  dist.Write("morloctl/windows-amd64/morloctl.checksum", HexEncode(Sha256(released)) + " morloctl\n");
  testing::UpdateServer server;
  server.ServeDirectory(dist.path());

  TempDir bin;
  WindowsUser windows;
  windows.program = bin.Write("morloctl.exe", released + '\0', 0755);
  windows.env["MORLOCTL_UPDATE_SCHEMA_URL"] = server.BaseURL() + "/url-schema.json";
  windows.env["MORLOCTL_DOWNLOAD_URL"] = server.BaseURL();
  std::string exe = WindowsPath(windows.program);
  std::string url = server.BaseURL() + "/morloctl/windows-amd64/morloctl";

  auto r = windows.Run({"version", "update"}, "y\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Download URL is: " + url + "\nDo you want to update morloctl? [Y/n]\ndownloading from " + url +
                       "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
                       "_old\nupdate successful\n");
  EXPECT_TRUE(Slurp(windows.program) == released) << "the executable is not the released build";
  // The previous build could not go while it ran.
  EXPECT_EQ(Entries(bin.path()), (Lines{"morloctl.exe", "morloctl.exe_old"}));

  // The new build runs, and its first run removes the previous one.
  auto version = windows.Run({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, kVersionLine);
  EXPECT_EQ(Entries(bin.path()), Lines{"morloctl.exe"});

  // It is the released build: nothing to do.
  auto again = windows.Run({"version", "update"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Download URL is: " + url + "\nalready up-to-date");
  EXPECT_EQ(Entries(bin.path()), Lines{"morloctl.exe"});
}

}  // namespace
}  // namespace morlo::windows_test
