// The self-update of the Windows builds under wine: an older build (one byte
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

class WindowsUpdate : public EachBuild {};

TEST_P(WindowsUpdate, AnOlderBuildUpdatesItselfFromTheDist) {
  REQUIRE_BUILD(GetParam());
  // dist/ as the release lays it out for this build's system and processor.
  const std::string platform = "windows-" + GetParam().arch;
  TempDir dist;
  std::string released = Slurp(GetParam().binary);
  dist.Write("url-schema.json", "{\"url\": \"/%s/%s-%s/%s\", \"vars\": [\"name\", \"OS\", \"ARCH\", \"name\"]}\n");
  dist.Write("morloctl/" + platform + "/morloctl", released);
  dist.Write("morloctl/" + platform + "/morloctl.checksum", HexEncode(Sha256(released)) + " morloctl\n");
  dist.Write("morloctl/" + platform + "/morloctl.sig",
             testing::SignedStatement({.build = released, .os = "windows", .arch = GetParam().arch}));
  testing::UpdateServer server;
  server.ServeDirectory(dist.path());

  TempDir bin;
  WindowsUser windows(GetParam());
  windows.program = bin.Write("morloctl.exe", released + '\0', 0755);
  windows.env["MORLOCTL_UPDATE_SCHEMA_URL"] = server.BaseURL() + "/url-schema.json";
  windows.env["MORLOCTL_DOWNLOAD_URL"] = server.BaseURL();
  std::string exe = WindowsPath(windows.program);
  std::string url = server.BaseURL() + "/morloctl/" + platform + "/morloctl";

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


// What the build names to the download server as its system and its
// processor, each in a segment of its own: the path the server is asked for.
TEST_P(WindowsUpdate, AsksForItsOwnSystemAndProcessor) {
  REQUIRE_BUILD(GetParam());
  testing::UpdateServer server;
  server.Set("/url-schema.json",
             {200, "{\"url\": \"/%s/os=%s/arch=%s\", \"vars\": [\"name\", \"OS\", \"ARCH\"]}\n",
              testing::UpdateAnswer::kWhole, "application/json"});
  WindowsUser windows(GetParam());
  windows.env["MORLOCTL_UPDATE_SCHEMA_URL"] = server.BaseURL() + "/url-schema.json";
  windows.env["MORLOCTL_DOWNLOAD_URL"] = server.BaseURL();
  const std::string path = "/morloctl/os=windows/arch=" + GetParam().arch;

  auto r = windows.Run({"version", "update"});
  EXPECT_EQ(r.out, "Download URL is: " + server.BaseURL() + path + "\n");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("could not check if up-to-date"));
  std::vector<std::string> asked = server.Requests();
  ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
  EXPECT_EQ(asked[0], "/url-schema.json");
  EXPECT_THAT(asked[1], ::testing::StartsWith(path)) << "the 386 build asks for windows/386, the x86-64 one for windows/amd64";
}

INSTANTIATE_FOR_EACH_BUILD(WindowsUpdate);

}  // namespace
}  // namespace morlo::windows_test
