// The binary on other systems: Debian 11's C library, and the arm64 build
// under emulation.

#include "release.h"

namespace morlo {
namespace {

using namespace release;

// Debian 11 (glibc 2.31) runs the binary: version, help, and a get against
// the stand-in platform on the host, reached through the shared network.
TEST(ReleaseDebian11, TheBinaryRunsThere) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build needs the build machine's shared runtimes";
#endif
  std::string root = testing::DebianRoot("bullseye");
  ASSERT_FALSE(root.empty());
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

  SmallPlatform platform;

  std::map<std::string, std::optional<std::string>> env = {{"HOME", rel + "/home"},
                                                           {"SSL_CERT_FILE", rel + "/ca.pem"},
                                                           {"SSL_CERT_DIR", std::nullopt},
                                                           {"MORLOCTL_IDP_URL", platform.idp.BaseURL()},
                                                           {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
  platform.ExpectRunsAgainst([&](Lines args) {
    args.insert(args.begin(), {"chroot", root, rel + "/morloctl"});
    return Exec(args, env);
  });
}

// The arm64 build, under emulation: a static position-independent program
// for the right processor that starts, helps, and lists applications over
// TLS from the stand-in platform with a service account's login.
TEST(ReleaseArm64, RunsUnderEmulation) {
  SKIP_WITHOUT(kArm64);
  auto elf = Exec({"readelf", "--file-header", "--program-headers", kArm64.binary});
  ASSERT_EQ(elf.status, 0) << elf.err;
  EXPECT_THAT(elf.out, HasSubstr("Machine:                           AArch64"));
  EXPECT_THAT(elf.out, HasSubstr("DYN (Position-Independent Executable file)"));
  EXPECT_THAT(elf.out, Not(HasSubstr("INTERP"))) << "not static";

  const auto& ca = testing::TestCertificates();
  SmallPlatform platform;
  TempDir home;
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path()}, {"SSL_CERT_FILE", ca.caFile}, {"SSL_CERT_DIR", std::nullopt},
      {"MORLOCTL_IDP_URL", platform.idp.BaseURL()}};
  platform.ExpectRunsAgainst([&](const Lines& args) { return Exec(kArm64.Run(kArm64.binary, args), env); });
}

}  // namespace
}  // namespace morlo
