#pragma once
// What the release tests share: running programs, the builds the release
// ships, and the dist/ made from them once per run.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "platform/files.h"
#include "base/strings.h"
#include "testing/api_standin.h"
#include "testing/debian_root.h"
#include "testing/idp.h"
#include "testing/process.h"
#include "testing/test_ca.h"
#include "testing/update_server.h"

namespace morlo::release {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;
using Lines = std::vector<std::string>;

inline const std::string kVersionLine = "morloctl v1.8.3\n";
// Every command shown in help has its page.
inline const Lines kPages = {"morloctl",        "morloctl-completion", "morloctl-delete",  "morloctl-deploy",
                      "morloctl-edit",   "morloctl-get",        "morloctl-get-endpoint", "morloctl-push",
                      "morloctl-register", "morloctl-release",  "morloctl-set-endpoint", "morloctl-unregister",
                      "morloctl-update", "morloctl-version",    "morloctl-version-update"};

// Runs a program, a bare name found on PATH.
inline ProcessResult Exec(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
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

// The hexadecimal SHA-256 of a file, as sha256sum gives it.
inline std::string Digest(const std::string& file) {
  auto sum = Exec({"sha256sum", file});
  EXPECT_EQ(sum.status, 0) << sum.err;
  return sum.out.substr(0, 64);
}

// A file of a zip, as unzip extracts it.
inline std::string FromZip(const std::string& zip, const std::string& name) {
  auto r = Exec({"unzip", "-p", zip, name});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

inline std::string Slurp(const std::string& path) {
  auto data = ReadFile(path);
  EXPECT_TRUE(data) << data.error().What();
  return data ? *data : "";
}

// A build the release ships: the build machine's, the linux/arm64 one,
// cross-built apart and run here under emulation, and the windows/amd64 and
// windows/386 ones, cross-built apart and not run here.
struct Build {
  std::string arch;    // Debian's name, also the self-update's <ARCH>
  std::string binary;  // empty: this run was given none
  Lines runner;        // what runs it on this machine
  std::string os = "linux";
  std::string variable;  // the CMake cache variable that gives it
  std::string Platform() const { return os + "-" + arch; }
  std::string Path() const { return "morloctl/" + Platform() + "/morloctl"; }
  std::string Deb() const { return "morloctl_1.8.3_" + arch + ".deb"; }
  std::string Zip() const { return "morloctl_1.8.3_" + os + "_" + arch + ".zip"; }
  // rpm's name of the architecture, and the build's rpm package.
  std::string RpmArch() const { return arch == "amd64" ? "x86_64" : arch == "arm64" ? "aarch64" : arch; }
  std::string Rpm() const { return "morloctl-1.8.3-1." + RpmArch() + ".rpm"; }
  Lines Run(const std::string& exe, Lines args) const {
    Lines line = runner;
    line.push_back(exe);
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
};
inline const Build kAmd64{"amd64", MORLOCTL_BINARY, {}, "linux", ""};
inline const Build kArm64{"arm64", ARM64_BINARY, {"qemu-aarch64-static"}, "linux", "MORLO_ARM64_BINARY"};
// How a test of a build names it.
inline void PrintTo(const Build& b, std::ostream* os) { *os << b.Platform(); }
// The Linux builds, each with its Debian package.
inline const std::vector<Build> kBuilds = {kAmd64, kArm64};
inline const Build kWindowsAmd64{"amd64", WINDOWS_BINARY, {}, "windows", "MORLO_WINDOWS_BINARY"};
inline const Build kWindows386{"386", WINDOWS386_BINARY, {}, "windows", "MORLO_WINDOWS386_BINARY"};
// The Windows builds, each with its zip.
inline const std::vector<Build> kWindowsBuilds = {kWindowsAmd64, kWindows386};

// A test of a cross-built build skips when the run has none (scripts/test
// cross-builds them; a developer's build may not).
#define SKIP_WITHOUT(build)                                                                              \
  if ((build).binary.empty())                                                                            \
  GTEST_SKIP() << "no " << ((build).os == "linux" ? (build).arch : (build).Platform())                 \
               << " build given: configure with -D" << (build).variable << "=PATH"

// What the release signs the builds' statements with in the tests: the first
// of the throwaway keys that builds with tests trust.
inline const std::string kSigningKey = MORLO_SOURCE_DIR "/testing/update-keys/first.key";

// The dist/ of the built binaries: made by the test run's release_dist
// step, or here when this program runs by itself.
struct Dist {
  std::string path = RELEASE_DIST_DIR;
  std::string deb;  // the build machine's
  ProcessResult made{.status = 0, .out = "", .err = ""};
  Dist() {
    if (!FileExists(path + "/SHA256SUMS")) {
      Lines line = {MORLO_SOURCE_DIR "/scripts/release", "--package"};
      for (const auto& b : kBuilds)
        if (!b.binary.empty()) line.push_back(b.binary);
      for (const auto& b : kWindowsBuilds)
        if (!b.binary.empty()) line.push_back(b.binary);
      line.push_back(path);
      made = Exec(line, {{"MORLO_UPDATE_SIGNING_KEY", kSigningKey}});
    }
    if (made.status != 0) return;
    if (FileExists(path + "/" + kAmd64.Deb())) deb = path + "/" + kAmd64.Deb();
  }
  std::string DebOf(const Build& b) const { return path + "/" + b.Deb(); }
  std::string RpmOf(const Build& b) const { return path + "/" + b.Rpm(); }
};

inline const Dist& TheDist() {
  static Dist dist;
  EXPECT_EQ(dist.made.status, 0) << dist.made.out << dist.made.err;
  return dist;
}

// Each license in /usr/share/common-licenses that a copyright file refers to
// comes in it in full, as a License paragraph: the notices are read where no
// such directory exists.
inline void ExpectEveryLicenseReferredToInFull(const std::string& copyright) {
  std::set<std::string> licenses;
  const std::string dir = "/usr/share/common-licenses/";
  for (size_t at = copyright.find(dir); at != std::string::npos; at = copyright.find(dir, at + 1)) {
    size_t end = copyright.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-", at + dir.size());
    std::string ref = copyright.substr(at, end - at);
    while (ref.ends_with('.')) ref.pop_back();
    ASSERT_TRUE(FileExists(ref)) << ref;
    licenses.insert(fs::canonical(ref).string());
  }
  Lines names;
  for (const std::string& license : licenses) {
    std::string name = fs::path(license).filename();
    names.push_back(name);
    std::string text;
    for (const auto& line : Split(std::string(TrimRight(Slurp(license), "\n")), "\n"))
      text += TrimSpace(line).empty() ? " .\n" : " " + line + "\n";
    EXPECT_THAT(copyright, HasSubstr("\nLicense: " + name + "\n" + text)) << "no text of " << license;
  }
  for (const std::string name : {"Apache-2.0", "GPL-3", "LGPL-2.1"})
    EXPECT_THAT(names, ::testing::Contains(name));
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

// Every file below dir, by its path relative to dir.
inline std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Slurp(e.path());
  return files;
}

// A GnuPG home of throwaway keys; the agent gpg starts for it ends with it.
class GnuPGHome {
 public:
  ~GnuPGHome() { Exec({"gpgconf", "--kill", "gpg-agent"}, Env()); }
  // A new ed25519 signing key without passphrase; its fingerprint.
  std::string NewKey(const std::string& uid) const {
    auto made = Exec({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign", "never"}, Env());
    EXPECT_EQ(made.status, 0) << made.err;
    auto listed = Exec({"gpg", "--batch", "--with-colons", "--list-secret-keys", "=" + uid}, Env());
    for (const auto& line : Split(listed.out, "\n"))
      if (line.starts_with("fpr:")) return Split(line, ":")[9];
    ADD_FAILURE() << "no fingerprint for " << uid << ": " << listed.out << listed.err;
    return "";
  }
  std::string PublicKey(const std::string& fingerprint) const {
    return Exec({"gpg", "--batch", "--export", fingerprint}, Env()).out;
  }
  // GNUPGHOME, and MORLO_RELEASE_KEY set to the key or unset.
  std::map<std::string, std::optional<std::string>> Env(std::optional<std::string> key = std::nullopt) const {
    return {{"GNUPGHOME", home_.path()}, {"MORLO_RELEASE_KEY", std::move(key)}};
  }
  const std::string& path() const { return home_.path(); }

 private:
  TempDir home_;
};

// The stand-in platform over TLS, with one application and a service
// account; a build somewhere else (another system, another processor)
// starts, helps and lists that application with the account's login.
struct SmallPlatform {
  testing::IdentityProvider idp;
  testing::ApiStandin api{
      testing::ApiStandinOptions{.tls = std::make_shared<testing::ApiStandinTls>(testing::TestCertificates())}};
  SmallPlatform() {
    idp.AddServiceAccount("ci-bot", "s3cret");
    ::norvek::morlo::api::Application app;
    app.set_namespace_("brova-app");
    app.set_name("gravelo-beta");
    app.set_repository("norvek/gravelo");
    app.set_branch("staging");
    api.AddApplication(app);
  }
  void ExpectRunsAgainst(const std::function<ProcessResult(Lines)>& morloctl) const {
    auto version = morloctl({"version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, kVersionLine);
    auto help = morloctl({"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_THAT(help.out, HasSubstr("Available Commands:"));
    auto get = morloctl({"--server", api.Address(), "--username", "ci-bot", "--password", "s3cret", "get", "apps"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
  }
};

}  // namespace morlo::release
