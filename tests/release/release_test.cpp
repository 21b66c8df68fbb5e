// The release as users meet it: scripts/release lays out the built binary as
// the self-update reads it and packages it; an older copy updates itself
// from that dist/ over HTTPS; the package's manual pages open and its
// completion scripts load where the shells look for them; a packaged binary
// leaves updates to the package manager; the binary runs on Debian 11.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"
#include "support/api_standin.h"
#include "support/idp.h"
#include "support/process.h"
#include "support/test_ca.h"
#include "support/update_server.h"

namespace morlo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;
using Lines = std::vector<std::string>;

const std::string kBuildPath = "morloctl/linux-amd64/morloctl";
const std::string kVersionLine = "morloctl v1.8.3\n";
// Every command shown in help has its page.
const Lines kPages = {"morloctl",        "morloctl-completion", "morloctl-delete",  "morloctl-deploy",
                      "morloctl-edit",   "morloctl-get",        "morloctl-get-endpoint", "morloctl-push",
                      "morloctl-register", "morloctl-release",  "morloctl-set-endpoint", "morloctl-unregister",
                      "morloctl-update", "morloctl-version",    "morloctl-version-update"};

// Runs a program, a bare name found on PATH.
ProcessResult Exec(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
                   std::string input = "") {
  if (argv[0].find('/') == std::string::npos) {
    auto found = LookPath(argv[0], Environment::Process().Get("PATH"));
    EXPECT_TRUE(found) << argv[0] << " is not on PATH";
    if (found) argv[0] = *found;
  }
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  options.stdinData = std::move(input);
  options.timeoutSeconds = 600;
  return RunProcess(options);
}

std::string Slurp(const std::string& path) {
  auto data = ReadFile(path);
  EXPECT_TRUE(data) << data.error().What();
  return data ? *data : "";
}

// The dist/ of the built binary: made by the test run's release_dist step,
// or here when this program runs by itself.
struct Dist {
  std::string path = RELEASE_DIST_DIR;
  std::string deb;
  ProcessResult made{.status = 0, .out = "", .err = ""};
  Dist() {
    if (!FileExists(path + "/SHA256SUMS"))
      made = Exec({MORLO_SOURCE_DIR "/scripts/release", "--package", MORLOCTL_BINARY, path});
    if (made.status != 0) return;
    for (const auto& e : fs::directory_iterator(path))
      if (e.path().extension() == ".deb") deb = e.path();
  }
};

const Dist& TheDist() {
  static Dist dist;
  EXPECT_EQ(dist.made.status, 0) << dist.made.out << dist.made.err;
  return dist;
}

// The package unpacked, as dpkg would put it below /.
struct Unpacked {
  TempDir root;
  explicit Unpacked(const std::string& deb) {
    auto r = Exec({"dpkg-deb", "-x", deb, root.path()});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  std::string operator/(const std::string& path) const { return root.path() + path; }
};

TEST(ReleaseDist, LaidOutAsTheSelfUpdateReadsIt) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  EXPECT_EQ(Slurp(d.path + "/url-schema.json"),
            "{\"url\": \"/%s/%s-%s/%s\", \"vars\": [\"name\", \"OS\", \"ARCH\", \"name\"]}\n");
  std::string build = Slurp(d.path + "/" + kBuildPath);
  EXPECT_TRUE(build == Slurp(MORLOCTL_BINARY));
  auto sum = Exec({"sha256sum", d.path + "/" + kBuildPath});
  ASSERT_EQ(sum.status, 0);
  std::string digest = sum.out.substr(0, 64);
  EXPECT_EQ(Slurp(d.path + "/" + kBuildPath + ".checksum"), digest + " morloctl\n");
  EXPECT_EQ(fs::path(d.deb).filename(), "morloctl_1.8.3_amd64.deb");

  // SHA256SUMS covers every other file, and each digest holds.
  Lines listed;
  for (const auto& line : Split(Slurp(d.path + "/SHA256SUMS"), "\n"))
    if (!line.empty()) listed.push_back(line.substr(66));
  EXPECT_EQ(listed, (Lines{kBuildPath, kBuildPath + ".checksum", "morloctl_1.8.3_amd64.deb", "url-schema.json"}));
  ProcessOptions check;
  check.argv = {LookPath("sha256sum", Environment::Process().Get("PATH")).value_or("sha256sum"), "--check", "--strict",
                "SHA256SUMS"};
  check.cwd = d.path;
  auto checked = RunProcess(check);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// The dist/ served over HTTPS; an older build (one byte more at its end)
// asks for the update, is told yes, and is replaced by the released build.
TEST(ReleaseDist, AnOlderBuildUpdatesItselfFromIt) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  const auto& ca = testing::TestCertificates();
  testing::UpdateServer server;
  for (const auto& e : fs::recursive_directory_iterator(d.path))
    if (e.is_regular_file()) server.Set("/" + fs::relative(e.path(), d.path).string(), {200, Slurp(e.path())});

  TempDir bin;
  std::string released = Slurp(d.path + "/" + kBuildPath);
  std::string exe = bin.Write("morloctl", released + '\0', 0755);
  std::map<std::string, std::optional<std::string>> env = {
      {"MORLOCTL_UPDATE_SCHEMA_URL", server.BaseURL() + "/url-schema.json"},
      {"MORLOCTL_DOWNLOAD_URL", server.BaseURL()},
      {"SSL_CERT_FILE", ca.caFile},
      {"SSL_CERT_DIR", std::nullopt}};
  auto r = Exec({exe, "version", "update"}, env, "y\n");
  std::string url = server.BaseURL() + "/" + kBuildPath;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Download URL is: " + url + "\nDo you want to update morloctl? [Y/n]\ndownloading from " + url +
                       "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
                       "_old\nupdate successful\n");
  EXPECT_TRUE(Slurp(exe) == released) << "the executable is not the released build";
  EXPECT_EQ(Exec({exe, "version"}).out, kVersionLine);
  // The previous build stood as _old until the new one was in place.
  Lines left;
  for (const auto& e : fs::directory_iterator(bin.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, Lines{"morloctl"});

  // Run again, it is the released build: nothing to do.
  auto again = Exec({exe, "version", "update"}, env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Download URL is: " + url + "\nalready up-to-date");
}

TEST(ReleasePackage, HoldsTheProgramPagesCompletionsAndDocuments) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  auto info = Exec({"dpkg-deb", "--field", d.deb, "Package", "Version", "Architecture"});
  EXPECT_EQ(info.out, "Package: morloctl\nVersion: 1.8.3\nArchitecture: amd64\n");

  auto listing = Exec({"dpkg-deb", "--contents", d.deb});
  ASSERT_EQ(listing.status, 0) << listing.err;
  Lines files;
  for (const auto& line : Split(listing.out, "\n")) {
    if (line.empty() || line[0] == 'd') continue;
    EXPECT_EQ(line.substr(0, 21), line[0] == 'l' ? "lrwxrwxrwx root/root" : (line.find("usr/bin/") != std::string::npos
                                                                             ? "-rwxr-xr-x root/root "
                                                                             : "-rw-r--r-- root/root "))
        << line;
    files.push_back(line.substr(line.find("./") + 1));
  }
  Lines want = {"/usr/bin/morloctl",
                "/usr/share/bash-completion/completions/morloctl",
                "/usr/share/doc/morloctl/changelog.gz",
                "/usr/share/doc/morloctl/copyright",
                "/usr/share/fish/vendor_completions.d/morloctl.fish",
                "/usr/share/lintian/overrides/morloctl",
                "/usr/share/zsh/vendor-completions/_morloctl"};
  for (const auto& page : kPages) want.push_back("/usr/share/man/man1/" + page + ".1.gz");
  std::sort(want.begin(), want.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, want);
}

TEST(ReleasePackage, LintianFindsNoError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no shippable binary (shared runtimes, symbols)";
#endif
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  auto r = Exec({"lintian", "--fail-on", "error", "--display-info", d.deb});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("E: "))) << r.out;
}

TEST(ReleasePackage, ManualPagesOpen) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  Unpacked root(d.deb);
  for (const auto& page : kPages) {
    SCOPED_TRACE(page);
    auto r = Exec({"man", "--warnings", "-l", root / ("/usr/share/man/man1/" + page + ".1.gz")},
                 {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MAN_KEEP_FORMATTING", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("NAME\n       " + page + " - "));
    EXPECT_THAT(r.out, HasSubstr("SYNOPSIS"));
  }
  auto get = Exec({"man", "-l", root / "/usr/share/man/man1/morloctl-get.1.gz"}, {{"MANWIDTH", "80"}});
  // The page is the command's own help: its use line, flags and examples.
  EXPECT_THAT(get.out, HasSubstr("morloctl get [resource type] (resource name) [flags]"));
  EXPECT_THAT(get.out, HasSubstr("-o, --output string"));
  EXPECT_THAT(get.out, HasSubstr("OPTIONS INHERITED FROM PARENT COMMANDS"));
  EXPECT_THAT(get.out, HasSubstr("EXAMPLE"));
}

// Each shell finds the script where it loads vendor completions from, and
// completes a command name with the packaged program.
TEST(ReleasePackage, CompletionScriptsLoadInTheirShells) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  Unpacked root(d.deb);
  std::string path = root / "/usr/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

  // bash: bash-completion's loader finds the file below XDG_DATA_DIRS.
  auto bash = Exec({"bash", "-c",
                   "source /usr/share/bash-completion/bash_completion || exit 3\n"
                   "__load_completion morloctl || exit 4\n"
                   "COMP_LINE='morloctl vers'; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(morloctl vers); COMP_CWORD=1\n"
                   "compopt() { :; }\n"
                   "f=$(complete -p morloctl); f=${f#*-F }; \"${f%% *}\" morloctl vers morloctl\n"
                   "printf '%s\\n' \"${COMPREPLY[@]}\""},
                  {{"PATH", path}, {"XDG_DATA_DIRS", root / "/usr/share"}, {"BASH_COMPLETION_USER_DIR", "/nonexistent"}});
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.out, "version\n") << bash.err;

  // zsh: the vendor directory in fpath, compinit, then one Tab.
  TempDir zsh;
  auto z = Exec({"zsh", "-f", MORLO_SOURCE_DIR "/tests/shells/zsh_driver.zsh", "fpath",
                root / "/usr/share/zsh/vendor-completions/_morloctl", zsh.path() + "/report", "morloctl vers"},
               {{"PATH", path}});
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_THAT(z.out, HasSubstr("buffer:morloctl version ")) << z.out;

  // fish: the vendor directory in fish_complete_path, autoloaded on demand.
  auto fish = Exec({"fish", "--no-config", "-c",
                   "set -p fish_complete_path $argv[1]; complete -C 'morloctl vers'",
                   root / "/usr/share/fish/vendor_completions.d"},
                  {{"PATH", path}});
  EXPECT_EQ(fish.status, 0) << fish.err;
  EXPECT_THAT(fish.out, ::testing::StartsWith("version\t")) << fish.out;
}

// Installed by dpkg in a scratch root and run there: the package manager owns
// the file, so the self-update says how to update and touches nothing.
TEST(ReleasePackage, APackagedBinaryLeavesUpdatesToThePackageManager) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build needs shared runtimes that the scratch root lacks";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "installing into a scratch root and chroot need root";
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  TempDir root;
  root.Write("var/lib/dpkg/status", "");
  fs::create_directories(root.path() + "/var/lib/dpkg/info");
  fs::create_directories(root.path() + "/var/lib/dpkg/updates");
  auto installed = Exec({"dpkg", "--root=" + root.path(), "--force-script-chrootless", "--log=/dev/null", "-i", d.deb});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  std::string exe = root.path() + "/usr/bin/morloctl";
  struct stat before {};
  ASSERT_EQ(::stat(exe.c_str(), &before), 0);

  // The program finds its own path in /proc: mounted in a mount namespace of
  // the run's own, so that it goes when the run ends.
  fs::create_directories(root.path() + "/proc");
  auto inRoot = [&](const std::string& program) -> std::vector<std::string> {
    return {"unshare", "--mount", "--fork", "sh", "-c", "mount -t proc proc \"$1/proc\" && exec chroot \"$1\" \"$2\" version update",
            "-", root.path(), program};
  };
  testing::UpdateServer server;
  auto r = Exec(inRoot("/usr/bin/morloctl"),
               {{"MORLOCTL_UPDATE_SCHEMA_URL", server.BaseURL() + "/url-schema.json"},
                {"MORLOCTL_DOWNLOAD_URL", server.BaseURL()}},
               "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "/usr/bin/morloctl was installed by the package morloctl and is updated by the package manager, not by "
            "itself: run \"sudo apt update && sudo apt install --only-upgrade morloctl\"\n");
  EXPECT_EQ(server.Count("/url-schema.json"), 0u);
  struct stat after {};
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_FALSE(FileExists(exe + "_old"));

  // A copy the package did not install goes on to ask the update server.
  fs::copy_file(exe, root.path() + "/usr/bin/morloctl-copy");
  auto copy = Exec(inRoot("/usr/bin/morloctl-copy"),
                  {{"MORLOCTL_UPDATE_SCHEMA_URL", server.BaseURL() + "/url-schema.json"},
                   {"MORLOCTL_DOWNLOAD_URL", server.BaseURL()}});
  EXPECT_EQ(copy.status, 1);
  EXPECT_THAT(copy.err, ::testing::StartsWith("could not get URL: ")) << copy.err;
}

// Debian 11 (glibc 2.31) runs the binary: version, help, and a get against
// the stand-in platform on the host, reached through the shared network.
TEST(ReleaseDebian11, TheBinaryRunsThere) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build needs the build machine's shared runtimes";
#endif
  // Made once and kept: in the build tree, or where MORLO_DEBIAN11_ROOT says
  // (CI keeps it across fresh clones).
  const char* kept = std::getenv("MORLO_DEBIAN11_ROOT");
  std::string root = kept && *kept ? kept : MORLO_BUILD_DIR "/debian11";
  auto made = Exec({MORLO_SOURCE_DIR "/scripts/debian11-root", root});
  ASSERT_EQ(made.status, 0) << "no Debian 11 root to run in: " << made.out << made.err;
  EXPECT_THAT(Slurp(root + "/etc/debian_version"), ::testing::StartsWith("11."));

  const auto& ca = testing::TestCertificates();
  TempDir inside;  // below the root's /tmp: the CA file, the home
  std::string rel = "/tmp/morloctl-test-" + fs::path(inside.path()).filename().string();
  fs::create_directories(root + rel + "/home");
  fs::copy_file(MORLOCTL_BINARY, root + rel + "/morloctl", fs::copy_options::overwrite_existing);
  fs::copy_file(ca.caFile, root + rel + "/ca.pem", fs::copy_options::overwrite_existing);
  struct Cleanup {
    std::string dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{root + rel};

  testing::IdentityProvider idp;
  idp.AddServiceAccount("ci-bot", "s3cret");
  testing::ApiStandin api(testing::ApiStandinOptions{.tls = std::make_shared<testing::ApiStandinTls>(ca)});
  ::norvek::morlo::api::Application app;
  app.set_namespace_("brova-app");
  app.set_name("gravelo-beta");
  app.set_repository("norvek/gravelo");
  app.set_branch("staging");
  api.AddApplication(app);

  std::map<std::string, std::optional<std::string>> env = {{"HOME", rel + "/home"},
                                                           {"SSL_CERT_FILE", rel + "/ca.pem"},
                                                           {"SSL_CERT_DIR", std::nullopt},
                                                           {"MORLOCTL_IDP_URL", idp.BaseURL()},
                                                           {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  auto inRoot = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"chroot", root, rel + "/morloctl"});
    return Exec(args, env);
  };
  auto version = inRoot({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, kVersionLine);
  auto help = inRoot({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Available Commands:"));
  auto get = inRoot({"--server", api.Address(), "--username", "ci-bot", "--password", "s3cret", "get", "apps"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
}

}  // namespace
}  // namespace morlo
