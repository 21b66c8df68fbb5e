#pragma once
// What the tests of the Windows builds under wine share: the builds given
// to this run, a user of one with a profile and TEMP of their own, the
// sandbox's platform over TLS, and the build machine's release binary
// beside it.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "sample_data.h"
#include "testing/api_standin.h"
#include "testing/idp.h"
#include "testing/process.h"
#include "testing/test_ca.h"
#include "testing/wine.h"

namespace morlo::windows_test {

namespace fs = std::filesystem;
namespace pb = ::norvek::morlo::api;
using ::testing::HasSubstr;
using testing::ProcessResult;
using testing::TempDir;
using testing::WindowsPath;
using Lines = std::vector<std::string>;
using Variables = std::map<std::string, std::optional<std::string>>;

// A Windows build given to this run: the x86-64 one, or the 32-bit one,
// which runs under wine's 32-bit half.
struct WindowsBuild {
  std::string arch;    // as the download server names it: "amd64", "386"
  std::string binary;  // empty: not given
  bool pe32 = false;
  friend void PrintTo(const WindowsBuild& b, std::ostream* os) { *os << "windows/" << b.arch; }
};

inline const WindowsBuild kAmd64{"amd64", WINDOWS_BINARY, false};
inline const WindowsBuild k386{"386", WINDOWS386_BINARY, true};
inline const std::string kVersionLine = "morloctl v1.8.3\n";

// A test of a Windows build skips when the run has none, and fails when it
// has one that wine cannot run here (a PE32 program would print nothing).
#define REQUIRE_BUILD(build)                                                                             \
  if ((build).binary.empty()) {                                                                          \
    GTEST_SKIP() << "no windows/" << (build).arch << " build given: configure with -DMORLO_WINDOWS"      \
                 << ((build).pe32 ? "386" : "") << "_BINARY=PATH";                                       \
  }                                                                                                      \
  ASSERT_EQ(testing::WineMissing(), "") << "a Windows build is given, but wine cannot run it";          \
  if ((build).pe32) {                                                                                    \
    ASSERT_EQ(testing::Wine32Missing(), "") << "a 32-bit build is given, but 32-bit wine cannot run it"; \
  }
#define REQUIRE_WINDOWS_BUILD() REQUIRE_BUILD(kAmd64)

// Both builds, for the tests that run each: named windows_amd64 and
// windows_386 (a name of digits alone would read as an index to CMake).
class EachBuild : public ::testing::TestWithParam<WindowsBuild> {};
#define INSTANTIATE_FOR_EACH_BUILD(suite)                                 \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::Values(kAmd64, k386), \
                           [](const auto& info) { return "windows_" + info.param.arch; })

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// No default address of the identity provider or the update server in force.
inline Variables Nowhere() {
  return {{"MORLOCTL_IDP_URL", "https://127.0.0.1:1"},
          {"MORLOCTL_UPDATE_SCHEMA_URL", "https://127.0.0.1:1/"},
          {"MORLOCTL_DOWNLOAD_URL", "https://127.0.0.1:1"}};
}

// A user of the Windows build: a profile directory (USERPROFILE, where the
// configuration and the token cache live), a TEMP and a working directory
// of their own, trusting the test authority through SSL_CERT_FILE.
class WindowsUser {
 public:
  TempDir profile;
  TempDir temp;
  TempDir work;
  Variables env;
  std::string program;

  explicit WindowsUser(const WindowsBuild& build = kAmd64) : program(build.binary) {
    env = Nowhere();
    env["USERPROFILE"] = WindowsPath(profile.path());
    env["TEMP"] = env["TMP"] = WindowsPath(temp.path());
    env["SSL_CERT_FILE"] = WindowsPath(testing::TestCertificates().caFile);
    env["SSL_CERT_DIR"] = std::nullopt;
  }

  void Configure(const std::string& config) const { profile.Write(".morloctl/config", config, 0600); }

  ProcessResult Run(const Lines& args, const std::string& input = "", const Variables& extra = {}) const {
    testing::WineOptions o;
    o.argv = {program};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    for (const auto& [k, v] : extra) o.env[k] = v;
    o.stdinData = input;
    o.cwd = work.path();
    o.timeoutSeconds = 120;
    return testing::RunWindows(o);
  }
};

// The same for the build machine's release binary, with HOME in place of
// the profile.
class LinuxUser {
 public:
  TempDir home;
  Variables env;

  LinuxUser() {
    env = Nowhere();
    env["HOME"] = home.path();
    env["SSL_CERT_FILE"] = testing::TestCertificates().caFile;
    env["SSL_CERT_DIR"] = std::nullopt;
    env["EDITOR"] = std::nullopt;
  }

  void Configure(const std::string& config) const { home.Write(".morloctl/config", config, 0600); }

  ProcessResult Run(const Lines& args, const std::string& input = "") const {
    testing::ProcessOptions o;
    o.argv = {MORLOCTL_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    o.stdinData = input;
    o.timeoutSeconds = 120;
    return testing::RunProcess(o);
  }
};

// The sandbox's organisation on the API stand-in over TLS, and an identity
// provider with one service account.
struct Platform {
  testing::IdentityProvider idp;
  testing::ApiStandin api{testing::ApiStandinOptions{
      .tls = std::make_shared<testing::ApiStandinTls>(testing::TestCertificates()),
      .authorize = nullptr,
      .applicationResource = sandbox::ApplicationDocument,
      .deploymentResource = sandbox::DeploymentDocument}};

  Platform() {
    idp.AddServiceAccount("ci-bot", "s3cret");
    sandbox::AddSampleData(api);
  }

  // A configuration whose current endpoint is this platform.
  std::string Config() const {
    return "current-endpoint: sandbox\n"
           "endpoints:\n"
           "- name: sandbox\n"
           "  domain: " + api.Address() + "\n"
           "  registry: 127.0.0.1:1/morlo\n";
  }
  // A user of either build with this platform as the current endpoint.
  template <class User>
  void Welcome(User& user) const {
    user.Configure(Config());
    user.env["MORLOCTL_IDP_URL"] = idp.BaseURL();
  }
  static Lines Login() { return {"--username", "ci-bot", "--password", "s3cret"}; }
};

inline Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace morlo::windows_test
