// dist/ as the update server publishes it, made by scripts/release from the
// built binaries.

#include "release.h"

namespace morlo {
namespace {

using namespace release;

TEST(ReleaseDist, LaidOutAsTheSelfUpdateReadsIt) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  EXPECT_EQ(Slurp(d.path + "/url-schema.json"),
            "{\"url\": \"/%s/%s-%s/%s\", \"vars\": [\"name\", \"OS\", \"ARCH\", \"name\"]}\n");
  Lines want = {"url-schema.json"};
  std::vector<Build> builds = kBuilds;
  builds.insert(builds.end(), kWindowsBuilds.begin(), kWindowsBuilds.end());
  for (const auto& b : builds) {
    if (b.binary.empty()) continue;
    SCOPED_TRACE(b.Platform());
    std::string build = Slurp(d.path + "/" + b.Path());
    EXPECT_TRUE(build == Slurp(b.binary));
    auto sum = Exec({"sha256sum", d.path + "/" + b.Path()});
    ASSERT_EQ(sum.status, 0);
    std::string digest = sum.out.substr(0, 64);
    EXPECT_EQ(Slurp(d.path + "/" + b.Path() + ".checksum"), digest + " morloctl\n");
    // The statement the self-update checks, signed with the first key.
    std::string statement = Slurp(d.path + "/" + b.Path() + ".sig");
    EXPECT_THAT(statement, ::testing::StartsWith("morloctl build statement 1\nname morloctl\nversion 1.8.3\nos " + b.os +
                                                 "\narch " + b.arch + "\nsha256 " + digest + "\nkey "));
    EXPECT_EQ(statement.substr(statement.find("\nsignature ")),
              testing::SignedStatement({.build = build, .os = b.os, .arch = b.arch})
                  .substr(statement.find("\nsignature ")))
        << "Ed25519 signs alike here and in the release";
    want.insert(want.end(), {b.Path(), b.Path() + ".checksum", b.Path() + ".notices", b.Path() + ".sig",
                             b.Path() + ".spdx.json", b.os == "linux" ? b.Deb() : b.Zip()});
    if (b.os == "linux") want.push_back(b.Rpm());
  }
  std::sort(want.begin(), want.end());

  // SHA256SUMS covers every other file, and each digest holds.
  Lines listed;
  for (const auto& line : Split(Slurp(d.path + "/SHA256SUMS"), "\n"))
    if (!line.empty()) listed.push_back(line.substr(66));
  EXPECT_EQ(listed, want);
  ProcessOptions check;
  check.argv = {LookPath("sha256sum", Environment::Process().Get("PATH")).value_or("sha256sum"), "--check", "--strict",
                "SHA256SUMS"};
  check.cwd = d.path;
  auto checked = RunProcess(check);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

  // The README's table of the release names each of them.
  std::set<std::string> rows;
  for (const auto& line : Split(Slurp(MORLO_SOURCE_DIR "/README.md"), "\n"))
    if (line.starts_with("| `")) rows.insert(line.substr(3, line.find('`', 3) - 3));
  for (std::string file : want) {
    for (const std::string platform : {"linux-amd64", "linux-arm64", "windows-amd64", "windows-386"})
      if (auto at = file.find(platform); at != std::string::npos) file.replace(at, platform.size(), "<os>-<arch>");
    for (const std::string arch : {"_amd64.deb", "_arm64.deb"})
      if (auto at = file.find(arch); at != std::string::npos) file.replace(at + 1, arch.size() - 5, "<arch>");
    for (const std::string arch : {".x86_64.rpm", ".aarch64.rpm"})
      if (auto at = file.find(arch); at != std::string::npos) file.replace(at + 1, arch.size() - 5, "<arch>");
    if (auto at = file.find("1.8.3"); at != std::string::npos) file.replace(at, 5, "<version>");
    EXPECT_TRUE(rows.contains(file)) << file << " is not in the README's table of the release";
  }
}

}  // namespace
}  // namespace morlo
