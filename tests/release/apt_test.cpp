// The signed apt repository of the packages, and the update loop of a
// packaged install in Debian 11.

#include "release.h"

namespace morlo {
namespace {

using namespace release;

// scripts/release --apt, dated by a fixed commit time.
ProcessResult AddToRepository(const GnuPGHome& gpg, std::optional<std::string> key, const std::string& repo,
                              const Lines& debs) {
  Lines argv = {MORLO_SOURCE_DIR "/scripts/release", "--apt", repo};
  argv.insert(argv.end(), debs.begin(), debs.end());
  auto env = gpg.Env(std::move(key));
  env["SOURCE_DATE_EPOCH"] = "1700000000";
  return Exec(argv, env);
}

// The package as another version: the same files, only the control file's
// Version changed (packed without compression: rebuilding is slow).
std::string Repack(const std::string& deb, const std::string& version, const TempDir& dir) {
  std::string tree = dir.path() + "/repack";
  auto unpacked = Exec({"dpkg-deb", "-R", deb, tree});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  std::string control = Slurp(tree + "/DEBIAN/control");
  auto at = control.find("\nVersion: ");
  EXPECT_NE(at, std::string::npos);
  control.replace(at + 10, control.find('\n', at + 1) - at - 10, version);
  dir.Write("repack/DEBIAN/control", control);
  std::string out = dir.path() + "/morloctl_" + version + "_amd64.deb";
  auto packed = Exec({"dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, out});
  EXPECT_EQ(packed.status, 0) << packed.err;
  fs::remove_all(tree);
  return out;
}


const Lines kRepositoryFiles = {"dists/stable/InRelease",
                                "dists/stable/Release",
                                "dists/stable/Release.gpg",
                                "dists/stable/main/binary-amd64/Packages",
                                "dists/stable/main/binary-amd64/Packages.gz",
                                "dists/stable/main/binary-arm64/Packages",
                                "dists/stable/main/binary-arm64/Packages.gz",
                                "morloctl-archive-keyring.gpg",
                                "pool/main/m/morloctl/morloctl_1.8.3_amd64.deb"};

// The repository of the release's package: its indices, signed by the key
// in the keyring beside them, and nothing else of the key; a second run on
// the same inputs writes the same bytes, signatures included.
TEST(ReleaseApt, TheRepositoryIsSignedAndTheSameOnEachRun) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  TempDir work;
  std::string repo = work.path() + "/apt";
  auto made = AddToRepository(gpg, key, repo, {d.deb});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  // One line a step, each with its time.
  Lines steps;
  for (const auto& line : Split(made.err, "\n"))
    if (!line.empty()) {
      EXPECT_THAT(line, ::testing::MatchesRegex(".* \\.\\.\\. [0-9]+ s"));
      steps.push_back(line.substr(0, line.rfind(" ... ")));
    }
  EXPECT_EQ(steps, (Lines{"release: adding morloctl_1.8.3_amd64.deb to the apt repository " + repo,
                          "release: indexing the pool (apt-ftparchive)",
                          "release: signing the Release file with the key " + key}));

  auto files = FilesBelow(repo);
  Lines names;
  for (const auto& [name, _] : files) names.push_back(name);
  EXPECT_EQ(names, kRepositoryFiles);
  EXPECT_TRUE(files["pool/main/m/morloctl/morloctl_1.8.3_amd64.deb"] == Slurp(d.deb));

  const std::string& packages = files["dists/stable/main/binary-amd64/Packages"];
  EXPECT_THAT(packages, ::testing::StartsWith("Package: morloctl\n"));
  EXPECT_THAT(packages, HasSubstr("\nVersion: 1.8.3\n"));
  EXPECT_THAT(packages, HasSubstr("\nFilename: pool/main/m/morloctl/morloctl_1.8.3_amd64.deb\n"));
  EXPECT_THAT(packages, HasSubstr("\nSHA256: " + Digest(d.deb) + "\n"));
  EXPECT_EQ(files["dists/stable/main/binary-arm64/Packages"], "");
  for (const std::string arch : {"amd64", "arm64"}) {
    std::string index = repo + "/dists/stable/main/binary-" + arch + "/Packages";
    EXPECT_TRUE(Exec({"gzip", "-dc", index + ".gz"}).out == Slurp(index)) << arch;
  }

  const std::string& release = files["dists/stable/Release"];
  for (const std::string field : {"Origin: morloctl", "Suite: stable", "Codename: stable", "Components: main",
                                  "Architectures: amd64 arm64", "Date: Tue, 14 Nov 2023 22:13:20 +0000"})
    EXPECT_THAT("\n" + release, HasSubstr("\n" + field + "\n"));
  for (const std::string index : {"main/binary-amd64/Packages", "main/binary-amd64/Packages.gz",
                                  "main/binary-arm64/Packages", "main/binary-arm64/Packages.gz"})
    EXPECT_THAT(release, HasSubstr(" " + Digest(repo + "/dists/stable/" + index) + " ")) << index;

  // Both signatures hold against the keyring, over the Release file.
  std::string keyring = repo + "/morloctl-archive-keyring.gpg";
  auto inRelease = Exec({"gpgv", "--keyring", keyring, "--output", "-", repo + "/dists/stable/InRelease"}, gpg.Env());
  EXPECT_EQ(inRelease.status, 0) << inRelease.err;
  EXPECT_TRUE(inRelease.out == release);
  auto detached = Exec({"gpgv", "--keyring", keyring, repo + "/dists/stable/Release.gpg", repo + "/dists/stable/Release"},
                       gpg.Env());
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_THAT(detached.err, HasSubstr(key));

  // The keyring holds the public key alone; no secret key anywhere.
  auto packets = Exec({"gpg", "--batch", "--list-packets", keyring}, gpg.Env());
  EXPECT_THAT(packets.out, HasSubstr(":public key packet:"));
  EXPECT_THAT(packets.out, Not(HasSubstr("secret")));
  for (const auto& [name, data] : files) EXPECT_THAT(data, Not(HasSubstr("PRIVATE KEY"))) << name;

  // Again into another directory: the same files, byte for byte.
  auto again = AddToRepository(gpg, key, work.path() + "/again", {d.deb});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(FilesBelow(work.path() + "/again") == files);
}

// The release's two packages: each architecture's index lists its own.
TEST(ReleaseApt, IndexesEachArchitecturesPackage) {
  SKIP_WITHOUT(kArm64);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  TempDir work;
  std::string repo = work.path() + "/apt";
  auto made = AddToRepository(gpg, key, repo, {d.DebOf(kAmd64), d.DebOf(kArm64)});
  ASSERT_EQ(made.status, 0) << made.err;
  for (const Build& b : kBuilds) {
    SCOPED_TRACE(b.arch);
    std::string packages = Slurp(repo + "/dists/stable/main/binary-" + b.arch + "/Packages");
    EXPECT_THAT(packages, HasSubstr("\nArchitecture: " + b.arch + "\n"));
    EXPECT_THAT(packages, HasSubstr("\nFilename: pool/main/m/morloctl/" + b.Deb() + "\n"));
    EXPECT_THAT(packages, HasSubstr("\nSHA256: " + Digest(d.DebOf(b)) + "\n"));
    EXPECT_EQ(Split(packages, "\nPackage: ").size(), 1u) << "one package only";
  }
}

// What it cannot sign or would have to overwrite ends in an error that says
// so, the repository left as it was (or not made).
TEST(ReleaseApt, RefusesAndLeavesTheRepositoryAsItWas) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  std::string other = gpg.NewKey("another archive <other@test.invalid>");
  TempDir work;
  std::string made = work.path() + "/made";
  ASSERT_EQ(AddToRepository(gpg, key, made, {d.deb}).status, 0);
  std::string notDeb = work.Write("notes.deb", "not a package\n");
  TempDir repacked;
  std::string sameName = Repack(d.deb, "1.8.3", repacked);
  std::string pooled = made + "/pool/main/m/morloctl/morloctl_1.8.3_amd64.deb";

  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string repo;
    std::string deb;
    std::string error;
  };
  std::string fresh = work.path() + "/fresh";
  for (const Case& c : std::vector<Case>{
           {"no key", std::nullopt, fresh, d.deb,
            "release: MORLO_RELEASE_KEY is not set: no key to sign the apt repository with\n"},
           {"a key gpg does not know", "nobody@test.invalid", fresh, d.deb,
            "release: MORLO_RELEASE_KEY=nobody@test.invalid: the GnuPG home " + gpg.path() +
                " has no secret key of that id\n"},
           {"an id of two keys", "test.invalid", fresh, d.deb,
            "release: MORLO_RELEASE_KEY=test.invalid names more than one secret key (" + key + ", " + other +
                "): give a fingerprint\n"},
           {"no package", key, fresh, notDeb, "release: " + notDeb + " is no Debian package\n"},
           {"another build under a published name", key, made, sameName,
            "release: " + pooled +
                " is in the apt repository already, with other contents; a new build needs a new version\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto before = FilesBelow(c.repo);
    auto r = AddToRepository(gpg, c.key, c.repo, {c.deb});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_TRUE(FilesBelow(c.repo) == before);
    EXPECT_EQ(fs::exists(c.repo), !before.empty());
  }

  // A key gpg cannot sign with (revoked): the signing step says so, and the
  // packages it added are taken back (the whole repository, if it was new).
  std::string revoked = gpg.NewKey("revoked archive <revoked@test.invalid>");
  std::string certificate = Slurp(gpg.path() + "/openpgp-revocs.d/" + revoked + ".rev");
  certificate.replace(certificate.find(":-----BEGIN"), 1, "");
  auto imported = Exec({"gpg", "--batch", "--import"}, gpg.Env(), certificate);
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::string newer = Repack(d.deb, "1.8.4", repacked);
  for (const std::string& repo : {fresh, made}) {
    SCOPED_TRACE(repo);
    auto before = FilesBelow(repo);
    auto r = AddToRepository(gpg, revoked, repo, {newer});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("\nrelease: gpg could not sign with the key " + revoked + ":\n"));
    EXPECT_THAT(r.err, HasSubstr("Unusable secret key"));
    EXPECT_TRUE(FilesBelow(repo) == before);
    EXPECT_EQ(fs::exists(repo), !before.empty());
  }
}

// As the README tells users: the keyring downloaded from the repository
// (with apt's own helper: minbase has no curl), the source with signed-by,
// and only that source.
std::string AddRepositoryScript(const std::string& url, const std::string& keyringPath) {
  const std::string keyring = "/usr/share/keyrings/morloctl-archive-keyring.gpg";
  return "rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*\n"
         "/usr/lib/apt/apt-helper download-file " + url + keyringPath + " " + keyring + "\n"
         "echo 'deb [signed-by=" + keyring + "] " + url + " stable main' >/etc/apt/sources.list.d/morloctl.list\n";
}

// The update loop of a packaged install, in Debian 11: apt installs the
// release from the repository served on the loopback; the next release
// joins the repository and apt upgrades to it. A repository whose
// signature does not match its keyring is refused.
TEST(ReleaseApt, APackagedInstallUpgradesFromTheRepository) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build needs the build machine's shared runtimes";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay and chroot need root";
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  std::string root = testing::DebianRoot("bullseye");
  ASSERT_FALSE(root.empty());
  std::string sourcesBefore = Slurp(root + "/etc/apt/sources.list");

  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  TempDir work;
  std::string repo = work.path() + "/apt";
  auto made = AddToRepository(gpg, key, repo, {d.deb});
  ASSERT_EQ(made.status, 0) << made.err;
  testing::UpdateServer server({.tls = false});
  server.ServeDirectory(repo);

  testing::DebianOverlay debian(root);
  auto installed = debian.Run(AddRepositoryScript(server.BaseURL(), "/morloctl-archive-keyring.gpg") +
                              "apt-get update\napt-get install -y morloctl\n");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_EQ(debian.Run("morloctl version").out, kVersionLine);
  EXPECT_EQ(debian.Run("dpkg-query -W -f '${Version}' morloctl").out, "1.8.3");

  // The next release joins the repository; apt upgrades to it.
  std::string newer = Repack(d.deb, "1.8.4", work);
  auto joined = AddToRepository(gpg, key, repo, {newer});
  ASSERT_EQ(joined.status, 0) << joined.err;
  std::string packages = Slurp(repo + "/dists/stable/main/binary-amd64/Packages");
  EXPECT_THAT(packages, HasSubstr("\nFilename: pool/main/m/morloctl/morloctl_1.8.3_amd64.deb\n"));
  EXPECT_THAT(packages, HasSubstr("\nFilename: pool/main/m/morloctl/morloctl_1.8.4_amd64.deb\n"));
  auto upgraded = debian.Run("apt-get update\napt-get install -y --only-upgrade morloctl\n");
  ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
  EXPECT_THAT(upgraded.out, HasSubstr("Unpacking morloctl (1.8.4) over (1.8.3)"));
  EXPECT_EQ(debian.Run("dpkg-query -W -f '${Version}' morloctl").out, "1.8.4");
  EXPECT_EQ(debian.Run("morloctl version").out, kVersionLine);
  EXPECT_EQ(server.Count("/pool/main/m/morloctl/morloctl_1.8.3_amd64.deb"), 1u);
  EXPECT_EQ(server.Count("/pool/main/m/morloctl/morloctl_1.8.4_amd64.deb"), 1u);

  // Signed by another key than the keyring's, or changed after signing:
  // apt update refuses the repository and nothing of it can be installed.
  std::string otherKey = gpg.NewKey("another archive <other@test.invalid>");
  server.Set("/other-keyring.gpg", {200, gpg.PublicKey(otherKey)});
  std::string changed = work.path() + "/changed";
  fs::copy(repo, changed, fs::copy_options::recursive);
  std::string inRelease = Slurp(changed + "/dists/stable/InRelease");
  const std::string label = "\nLabel: morloctl\n";
  inRelease.replace(inRelease.find(label), label.size(), "\nLabel: morlotcl\n");
  ASSERT_TRUE(WriteFileAtomic(changed + "/dists/stable/InRelease", inRelease));
  std::string longId = key.substr(key.size() - 16);
  struct Case {
    std::string name;
    std::string served;
    std::string keyring;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"another key's keyring", repo, "/other-keyring.gpg", "NO_PUBKEY " + longId},
           {"a Release changed after signing", changed, "/morloctl-archive-keyring.gpg", "BADSIG " + longId},
       }) {
    SCOPED_TRACE(c.name);
    server.ServeDirectory(c.served);
    testing::DebianOverlay fresh(root);
    auto refused = fresh.Run(AddRepositoryScript(server.BaseURL(), c.keyring) + "apt-get update\n");
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_THAT(refused.err, HasSubstr(c.error));
    auto none = fresh.Run("apt-get install -y morloctl");
    EXPECT_NE(none.status, 0);
    EXPECT_THAT(none.err, HasSubstr("Unable to locate package morloctl"));
  }

  // The kept root is as it was.
  EXPECT_FALSE(fs::exists(root + "/usr/bin/morloctl"));
  EXPECT_EQ(Slurp(root + "/etc/apt/sources.list"), sourcesBefore);
}

// SHA256SUMS signed with the release key verifies with gpgv and the published
// keyring; a changed SHA256SUMS does not.
TEST(ReleaseSigning, SHA256SUMSIsSignedByTheReleaseKey) {
  GnuPGHome gpg;
  std::string key = gpg.NewKey("Release <release@morloctl.test>");
  TempDir dir;
  std::string out = dir.path() + "/dist";
  auto env = gpg.Env(key);
  env["MORLO_UPDATE_SIGNING_KEY"] = kSigningKey;
  env["MORLO_DEB_COMPRESSOR"] = "gzip";
  auto made = Exec({MORLO_SOURCE_DIR "/scripts/release", "--package", MORLOCTL_BINARY, out}, env);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.err, HasSubstr("release: signing SHA256SUMS with the key " + key + " ... "));
  std::string keyring = dir.Write("keyring.gpg", gpg.PublicKey(key));
  EXPECT_THAT(Split(Slurp(out + "/SHA256SUMS"), "\n"), Not(::testing::Contains(HasSubstr("SHA256SUMS.asc"))));

  auto verified = Exec({"gpgv", "--keyring", keyring, out + "/SHA256SUMS.asc", out + "/SHA256SUMS"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr("Good signature from \"Release <release@morloctl.test>\""));
  dir.Write("dist/SHA256SUMS", Slurp(out + "/SHA256SUMS") + "0000  morloctl-evil\n");
  auto changed = Exec({"gpgv", "--keyring", keyring, out + "/SHA256SUMS.asc", out + "/SHA256SUMS"});
  EXPECT_NE(changed.status, 0);
  EXPECT_THAT(changed.err, HasSubstr("BAD signature"));
}

// A signing key for the statements that cannot sign them stops the release
// before it writes anything; without one it says that it signs none.
TEST(ReleaseSigning, TheStatementKeyIsCheckedFirst) {
  TempDir dir;
  std::string ec = dir.path() + "/ec.pem", locked = dir.path() + "/locked.pem";
  ASSERT_EQ(Exec({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec}).status, 0);
  ASSERT_EQ(Exec({"openssl", "genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:secret", "-out", locked}).status,
            0);
  std::string out = dir.path() + "/dist";
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"no such file", dir.path() + "/none.pem",
            "release: MORLO_UPDATE_SIGNING_KEY=" + dir.path() + "/none.pem: no such readable file\n"},
           {"not Ed25519", ec, "release: MORLO_UPDATE_SIGNING_KEY=" + ec + " is not an unencrypted Ed25519 secret key in PEM\n"},
           {"encrypted", locked,
            "release: MORLO_UPDATE_SIGNING_KEY=" + locked + " is not an unencrypted Ed25519 secret key in PEM\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = Exec({MORLO_SOURCE_DIR "/scripts/release", "--package", MORLOCTL_BINARY, out},
                  {{"MORLO_UPDATE_SIGNING_KEY", c.key}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  auto unsigned_ = Exec({MORLO_SOURCE_DIR "/scripts/release", "--package", MORLOCTL_BINARY, out},
                        {{"MORLO_UPDATE_SIGNING_KEY", std::nullopt}, {"MORLO_DEB_COMPRESSOR", "gzip"}});
  EXPECT_EQ(unsigned_.status, 0) << unsigned_.err;
  EXPECT_THAT(unsigned_.err, ::testing::StartsWith("release: no signed statements made (MORLO_UPDATE_SIGNING_KEY is not set"));
  EXPECT_FALSE(fs::exists(out + "/morloctl/linux-amd64/morloctl.sig"));
}

}  // namespace
}  // namespace morlo
