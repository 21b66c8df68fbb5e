// The Windows builds in the release, for x86-64 and for 32-bit x86: each
// laid out where the self-update asks for it, and the zip of the program, its
// PowerShell completion script, its notices and a README; the same bytes on
// every run.

#include <ctime>

#include "release.h"

namespace morlo {
namespace {

using namespace release;

const std::string kZipFiles[] = {"morloctl.exe", "morloctl.ps1", "NOTICES.txt", "README.txt"};

// The date the release gives its files: the commit's, as zip stores it
// (local time, which the release sets to UTC, in steps of two seconds).
Lines ZipTimes() {
  std::string epoch = Environment::Process().Get("SOURCE_DATE_EPOCH");
  if (epoch.empty()) epoch = std::string(TrimSpace(Exec({"git", "-C", MORLO_SOURCE_DIR, "log", "-1", "--format=%ct"}).out));
  std::time_t t = std::stoll(epoch);
  Lines times;
  for (std::time_t even : {t - t % 2, t + t % 2}) {
    std::tm tm{};
    gmtime_r(&even, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &tm);
    times.push_back(text);
  }
  return times;
}

// Each test runs for both widths, and skips for one the run was not given.
class WindowsBuild : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { SKIP_WITHOUT(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(ReleaseWindows, WindowsBuild, ::testing::ValuesIn(kWindowsBuilds),
                         [](const auto& info) { return info.param.os + "_" + info.param.arch; });

// What the Debian packages of each width's compiler and runtime are named.
std::string MingwArch(const Build& b) { return b.arch == "386" ? "i686" : "x86-64"; }

// A little-endian field of a program's bytes; 0 past their end.
uint32_t Field(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;)
    value = value << 8 | (at + i < bytes.size() ? uint8_t(bytes[at + i]) : 0u);
  return value;
}

TEST_P(WindowsBuild, LaidOutWhereTheSelfUpdateAsksWithItsChecksum) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  // The schema's template filled with name, OS and ARCH as the Windows
  // build fills them.
  EXPECT_EQ(b.Path(), "morloctl/windows-" + b.arch + "/morloctl");
  std::string exe = d.path + "/" + b.Path();
  std::string program = Slurp(exe);
  EXPECT_TRUE(program == Slurp(b.binary)) << exe << " is not the build";
  // A program of its width (the machine, then PE32 or PE32+ in the optional
  // header's magic), linked without a time in its file header.
  uint32_t pe = Field(program, 0x3c, 4);
  ASSERT_EQ(Field(program, pe, 4), 0x4550u) << "no PE signature";
  EXPECT_EQ(Field(program, pe + 4, 2), b.arch == "386" ? 0x14cu : 0x8664u);
  EXPECT_EQ(Field(program, pe + 24, 2), b.arch == "386" ? 0x10bu : 0x20bu);
  EXPECT_EQ(Field(program, pe + 8, 4), 0u) << "a link time in the file header";
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ProcessOptions check;
  check.argv = {LookPath("sha256sum", Environment::Process().Get("PATH")).value_or("sha256sum"), "--check", "--strict",
                "morloctl.checksum"};
  check.cwd = d.path + "/morloctl/windows-" + b.arch;
  auto checked = RunProcess(check);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "morloctl: OK\n");

  // SHA256SUMS holds the build and the zip.
  std::string sums = Slurp(d.path + "/SHA256SUMS");
  for (const std::string& file : {b.Path(), b.Zip()})
    EXPECT_THAT(sums, HasSubstr("\n" + Digest(d.path + "/" + file) + "  " + file + "\n")) << sums;
}

TEST_P(WindowsBuild, TheZipHoldsTheProgramItsCompletionNoticesAndReadme) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  EXPECT_EQ(b.Zip(), "morloctl_1.8.3_windows_" + b.arch + ".zip");
  std::string zip = d.path + "/" + b.Zip();
  auto tested = Exec({"unzip", "-tq", zip});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;

  // The files in a fixed order, with fixed modes, the commit's date, no
  // directories and no extra fields ("-" after the text/binary mark).
  auto listing = Exec({"zipinfo", "-T", zip}, {{"TZ", "UTC"}});
  ASSERT_EQ(listing.status, 0) << listing.err;
  Lines entries = Split(std::string(TrimSpace(listing.out)), "\n");
  ASSERT_EQ(entries.size(), 2 + std::size(kZipFiles) + 1) << listing.out;
  Lines times = ZipTimes();
  const std::regex entry(R"((\S+) +\S+ unx +\d+ ([tb])- defX (\d{8}\.\d{6}) (.+))");
  for (size_t i = 0; i < std::size(kZipFiles); ++i) {
    SCOPED_TRACE(entries[i + 2]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entries[i + 2], m, entry));
    EXPECT_EQ(m[4], kZipFiles[i]);
    EXPECT_EQ(m[1], i == 0 ? "-rwxr-xr-x" : "-rw-r--r--");
    EXPECT_THAT(times, ::testing::Contains(m[3].str()));
  }

  EXPECT_TRUE(FromZip(zip, "morloctl.exe") == Slurp(b.binary)) << "morloctl.exe is not the build";
  // The Linux build of the same commit prints the same script.
  auto script = Exec({MORLOCTL_BINARY, "completion", "powershell"});
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_THAT(script.out, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'morloctl'"));
  EXPECT_EQ(FromZip(zip, "morloctl.ps1"), script.out);
  EXPECT_TRUE(FromZip(zip, "NOTICES.txt") == Slurp(d.path + "/" + b.Path() + ".notices"))
      << "NOTICES.txt differs from the notices beside the single download";
  std::string readme = FromZip(zip, "README.txt");
  EXPECT_THAT(readme, ::testing::StartsWith("morloctl 1.8.3 for Windows (" +
                                             std::string(b.arch == "386" ? "x86, 32-bit" : "x86-64") + ")\n"));
  // Both zips say which of them to take.
  for (const std::string says : {"morloctl_1.8.3_windows_amd64.zip is for 64-bit\nWindows",
                                 "morloctl_1.8.3_windows_386.zip is\nonly for 32-bit Windows",
                                 "Both run on 64-bit Windows.",
                                 "Put morloctl.exe into a folder of your own on your PATH",
                                 "\n  . .\\morloctl.ps1\n",
                                 "\n  morloctl completion powershell | Out-String | Invoke-Expression\n",
                                 "Unblock-File .\\morloctl.ps1", "NOTICES.txt holds"})
    EXPECT_THAT(readme, HasSubstr(says));
}

// The notices name each library morloctl.exe links, with its text: the
// mingw-w64 runtime, GCC's runtime libraries and zlib from Debian's
// packages, Boost and nlohmann-json as the Linux builds have them, and the
// others from the Debian source packages of the versions the Linux build
// links, which scripts/mingw-deps cross-built.
TEST_P(WindowsBuild, NoticesNameEveryLinkedLibraryWithItsText) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  std::string notices = Slurp(d.path + "/" + b.Path() + ".notices");
  EXPECT_THAT(notices, HasSubstr("\nFiles: *\nCopyright: "));
  // One paragraph per source package: its notices, then its license.
  std::set<std::string> sources;
  Lines paragraphs = Split(notices, "\n\nFiles: morloctl.exe\nCopyright: ");
  for (size_t i = 1; i < paragraphs.size(); ++i) {
    size_t at = paragraphs[i].find("\nLicense: ");
    size_t end = paragraphs[i].find("-copyright-file\n", at);
    ASSERT_NE(end, std::string::npos) << paragraphs[i].substr(0, 200);
    sources.insert(paragraphs[i].substr(at + 10, end - at - 10));
  }
  EXPECT_EQ(sources, (std::set<std::string>{"abseil", "boost1.74", "c-ares", "gcc-mingw-w64", "grpc", "libyaml",
                                            "libz-mingw-w64", "mingw-w64", "nlohmann-json3", "openssl", "protobuf",
                                            "re2"}));
  EXPECT_THAT(notices, Not(HasSubstr("usr/bin/morloctl")));

  // Cross-built from the versions of the Linux build's packages, with the
  // text of each source's debian/copyright.
  const std::map<std::string, std::string> linuxPackage = {
      {"abseil", "libabsl-dev"}, {"c-ares", "libc-ares-dev"},     {"grpc", "libgrpc++-dev"}, {"libyaml", "libyaml-dev"},
      {"openssl", "libssl-dev"}, {"protobuf", "libprotobuf-dev"}, {"re2", "libre2-dev"}};
  for (const auto& [source, package] : linuxPackage) {
    SCOPED_TRACE(source);
    auto version = Exec({"dpkg-query", "-W", "-f=${source:Version}", package + ":amd64"});
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_THAT(notices, HasSubstr("\n Cross-built from version " + version.out + " of the Debian source package " +
                                   source + ".\n What follows is the text of its debian/copyright.\n .\n"));
    std::string tree = "/var/cache/morloctl-build/mingw-src/" + source + "_" + version.out;
    std::string copyright;
    for (const auto& e : fs::directory_iterator(tree))
      if (FileExists(e.path() / "debian/copyright")) copyright = Slurp(e.path() / "debian/copyright");
    ASSERT_FALSE(copyright.empty()) << "no debian/copyright below " << tree;
    std::string indented;
    for (const auto& line : Split(std::string(TrimRight(copyright, "\n")), "\n"))
      indented += TrimSpace(line).empty() ? " .\n" : " " + line + "\n";
    EXPECT_THAT(notices, HasSubstr(indented));
  }
  // The compiler's and the runtime's packages of this width.
  const std::string arch = MingwArch(b);
  for (const std::string& package : Lines{"mingw-w64-" + arch + "-dev", "libz-mingw-w64-dev", "nlohmann-json3-dev"})
    EXPECT_THAT(notices, HasSubstr(" Linked in from the Debian package " + package + ", version "));
  EXPECT_THAT(notices, HasSubstr(" Linked in from the Debian packages g++-mingw-w64-" + arch + "-posix gcc-mingw-w64-" +
                                 arch + "-posix, version "));
  // and none of the other width's.
  const std::string other = MingwArch(b.arch == "386" ? kWindowsAmd64 : kWindows386);
  EXPECT_THAT(notices, Not(HasSubstr(" Linked in from the Debian package mingw-w64-" + other + "-dev,")));
  EXPECT_THAT(notices, Not(HasSubstr("g++-mingw-w64-" + other + "-posix")));
  // GCC's runtime may be linked into programs of any license.
  EXPECT_THAT(notices, HasSubstr("GCC RUNTIME LIBRARY EXCEPTION"));
  ExpectEveryLicenseReferredToInFull(notices);
}

// Packed again, somewhere else, in another time zone: the same bytes.
TEST_P(WindowsBuild, ASecondPackagingGivesTheSameFiles) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  TempDir again;
  std::string out = again.path() + "/elsewhere/dist";
  auto made = Exec({MORLO_SOURCE_DIR "/scripts/release", "--package", b.binary, MORLOCTL_BINARY, out},
                   {{"TZ", "Pacific/Kiritimati"}, {"MORLO_DEB_COMPRESSOR", "gzip"}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string sums = Slurp(out + "/SHA256SUMS");
  for (const std::string& file : {b.Path(), b.Path() + ".checksum", b.Path() + ".notices", b.Zip()}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(Slurp(out + "/" + file) == Slurp(d.path + "/" + file)) << "differs from the first";
    EXPECT_THAT(sums, HasSubstr(Digest(d.path + "/" + file) + "  " + file + "\n"));
  }
}

// What --package refuses: each case exits 1 with its reason and writes
// nothing.
TEST(ReleaseWindows, PackageRefusesWhatItCannotLayOut) {
  TempDir dir;
  // The headers of a PE program: the DOS header points at "PE\0\0", the
  // machine, and after the file header the optional header's magic.
  enum : uint16_t { kAmd64 = 0x8664, kI386 = 0x14c, kArm64 = 0xaa64, kPE32 = 0x10b, kPE32Plus = 0x20b };
  auto pe = [&](const std::string& name, uint16_t machine, uint16_t magic) {
    std::string bytes(0x40 + 24 + 2, '\0');
    bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3c] = 0x40;
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    bytes[0x44] = char(machine & 0xff), bytes[0x45] = char(machine >> 8);
    bytes[0x58] = char(magic & 0xff), bytes[0x59] = char(magic >> 8);
    return dir.Write(name, bytes, 0755);
  };
  struct Case {
    std::string name;
    Lines binaries;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"WindowsWithoutLinux", {pe("amd64.exe", kAmd64, kPE32Plus)},
       "the windows-amd64 build needs the linux-amd64 build of the same commit beside it"},
      {"Windows386WithoutLinux", {pe("386.exe", kI386, kPE32)},
       "the windows-386 build needs the linux-amd64 build of the same commit beside it"},
      {"TwoForOnePlatform", {MORLOCTL_BINARY, MORLOCTL_BINARY}, " are both for linux-amd64\n"},
      // The two widths are two platforms, each given once.
      {"TwoForWindowsAmd64",
       {MORLOCTL_BINARY, pe("a.exe", kAmd64, kPE32Plus), pe("b.exe", kI386, kPE32), pe("c.exe", kAmd64, kPE32Plus)},
       "/c.exe and " + dir.path() + "/a.exe are both for windows-amd64\n"},
      {"TwoForWindows386",
       {MORLOCTL_BINARY, pe("d.exe", kI386, kPE32), pe("e.exe", kAmd64, kPE32Plus), pe("f.exe", kI386, kPE32)},
       "/f.exe and " + dir.path() + "/d.exe are both for windows-386\n"},
      {"UnknownMachine", {MORLOCTL_BINARY, pe("arm64.exe", kArm64, kPE32Plus)}, "is built for no platform the release knows\n"},
      // A machine with the other width's optional header is no program.
      {"AmdWithPE32", {MORLOCTL_BINARY, pe("amd64-pe32.exe", kAmd64, kPE32)}, "/amd64-pe32.exe is built for no platform the release knows\n"},
      {"I386WithPE32Plus", {MORLOCTL_BINARY, pe("386-pe32plus.exe", kI386, kPE32Plus)},
       "/386-pe32plus.exe is built for no platform the release knows\n"},
      {"NoProgram", {dir.Write("notes.txt", "MZ")}, "is built for no platform the release knows\n"},
      {"Missing", {dir.path() + "/none"}, "/none: no such file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines line = {MORLO_SOURCE_DIR "/scripts/release", "--package"};
    line.insert(line.end(), c.binaries.begin(), c.binaries.end());
    line.push_back(dir.path() + "/dist");
    auto r = Exec(line);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_FALSE(FileExists(dir.path() + "/dist"));
  }
}

}  // namespace
}  // namespace morlo
