// The rpm packages, their signatures and the signed dnf repository, and the
// update loop of an install by Debian's dnf into an empty root.

#include <algorithm>

#include "release.h"

namespace morlo {
namespace {

using namespace release;

const std::string kRpmKey = "RPM-GPG-KEY-morloctl";

// rpm's tools, with a home of their own: no ~/.rpmmacros of this machine.
struct RpmTools {
  TempDir home;
  ProcessResult operator()(Lines argv) const { return Exec(std::move(argv), {{"HOME", home.path()}}); }
  std::string Query(const std::string& rpm, const std::string& format) const {
    // (Without the key, rpm warns on stderr of the signature it cannot
    // check; --nosignature would hide the signature's tags.)
    auto r = (*this)({"rpm", "-qp", "--qf", format, rpm});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // rpmkeys --checksig against a database that holds only the armored
  // public key in keyFile (or no key).
  ProcessResult CheckSig(const std::string& rpm, const std::string& keyFile = "") const {
    TempDir db;
    if (!keyFile.empty()) {
      auto imported = (*this)({"rpmkeys", "--dbpath", db.path(), "--import", keyFile});
      EXPECT_EQ(imported.status, 0) << imported.err;
    }
    return (*this)({"rpmkeys", "--dbpath", db.path(), "--checksig", "--", rpm});
  }
};

// The files an rpm package installs, by their paths below /.
std::map<std::string, std::string> FilesOfRpm(const std::string& rpm) {
  TempDir dir;
  auto r = Exec({"sh", "-c", "rpm2archive -n - <\"$1\" | tar -x -C \"$2\"", "-", rpm, dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  return FilesBelow(dir.path());
}

// scripts/release, dated by a fixed commit time, packing without
// compression (the tests' packages need no small size).
ProcessResult Release(const GnuPGHome& gpg, std::optional<std::string> key, const Lines& args) {
  Lines argv = {MORLO_SOURCE_DIR "/scripts/release"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = gpg.Env(std::move(key));
  env["SOURCE_DATE_EPOCH"] = "1700000000";
  env["MORLO_DEB_COMPRESSOR"] = "none";
  return Exec(argv, env);
}

// The build machine's packages made by scripts/release --package from
// binary into out, signed with key; the rpm.
std::string SignedRpm(const GnuPGHome& gpg, const std::string& key, const std::string& binary,
                      const std::string& out) {
  auto made = Release(gpg, key, {"--package", binary, out});
  EXPECT_EQ(made.status, 0) << made.err;
  return out + "/" + kAmd64.Rpm();
}

std::string ArmoredKey(const GnuPGHome& gpg, const std::string& key, const TempDir& dir) {
  return dir.Write(key + ".asc", Exec({"gpg", "--batch", "--armor", "--export", key}, gpg.Env()).out);
}

// The package signed anew by key, at this moment: other bytes under the
// same name.
std::string Resigned(const GnuPGHome& gpg, const std::string& key, const std::string& rpm, const TempDir& dir,
                     const std::string& subdir) {
  fs::create_directories(dir.path() + "/" + subdir);
  std::string copy = dir.path() + "/" + subdir + "/" + fs::path(rpm).filename().string();
  fs::copy_file(rpm, copy);
  TempDir home;
  auto env = gpg.Env();
  env["HOME"] = home.path();
  auto r = Exec({"rpmsign", "--resign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name " + key, copy}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return copy;
}

std::string Gunzip(const std::string& path) { return Exec({"gzip", "-dc", path}).out; }

class ReleaseRpmBuild : public ::testing::TestWithParam<Build> {};
INSTANTIATE_TEST_SUITE_P(Arch, ReleaseRpmBuild, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return info.param.arch; });

// Each Linux build's rpm: the Debian package's files with the same contents
// (zsh's completion where zsh looks on Fedora and RHEL, no lintian
// overrides) and the list that tells the self-update the package installed
// it; no dependencies but rpm's own features, no scripts, and (made without
// MORLO_RELEASE_KEY) no signature.
TEST_P(ReleaseRpmBuild, HoldsTheDebianPackagesFiles) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  std::string rpm = d.RpmOf(b);
  ASSERT_TRUE(FileExists(rpm)) << rpm;
  RpmTools tools;

  EXPECT_EQ(tools.Query(rpm, "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{EPOCH}\n%{ARCH}\n%{OS}\n%{LICENSE}\n%{URL}\n"
                             "%{SUMMARY}\n%{BUILDHOST}\n%{SIGPGP:pgpsig}\n%{RSAHEADER:pgpsig}\n%{DSAHEADER:pgpsig}\n"),
            "morloctl\n1.8.3\n1\n(none)\n" + b.RpmArch() +
                "\nlinux\nLicenseRef-Norvek-proprietary\nhttps://morlo.norvek.io\n"
                "Command-line client of the Morlo hosting platform\nreproducible\n(none)\n(none)\n(none)\n");
#ifdef MORLO_SANITIZE
  // The sanitizer build's dist packs with gzip (MORLO_DEB_COMPRESSOR).
  EXPECT_THAT(tools.Query(rpm, "%{PAYLOADCOMPRESSOR}"), ::testing::AnyOf("xz", "gzip"));
#else
  EXPECT_EQ(tools.Query(rpm, "%{PAYLOADCOMPRESSOR}"), "xz");
#endif
  EXPECT_EQ(tools.Query(rpm, "[%{CHANGELOGNAME}\n%{CHANGELOGTEXT}\n]"),
            "Morlo maintainers <morlo@norvek.io> - 1.8.3-1\n- Release 1.8.3, built from the tree's own commit.\n");
  auto deps = tools({"rpm", "-qp", "--nosignature", "--requires", rpm});
  ASSERT_EQ(deps.status, 0) << deps.err;
  for (const auto& line : Split(std::string(TrimRight(deps.out, "\n")), "\n"))
    EXPECT_THAT(line, ::testing::StartsWith("rpmlib(")) << "a dependency beyond rpm's own features";
  std::string isa = b.arch == "amd64" ? "x86-64" : "aarch-64";
  EXPECT_EQ(tools.Query(rpm, "[%{PROVIDES} %{PROVIDEFLAGS:deptype} %{PROVIDEVERSION}\n]"),
            "morloctl manual 1.8.3-1\nmorloctl(" + isa + ") manual 1.8.3-1\n");
  auto none = tools({"rpm", "-qp", "--nosignature", "--conflicts", "--obsoletes", "--recommends", "--suggests",
                     "--supplements", "--enhances", "--scripts", "--triggers", "--filetriggers", rpm});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");

  // Every file root's, dated by the build; the directories it owns are
  // its own and the shells' completion directories.
  std::string buildTime = tools.Query(rpm, "%{BUILDTIME}");
  Lines dirs;
  for (const auto& line : Split(tools.Query(rpm, "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEMTIMES} "
                                                 "%{FILEFLAGS:fflags}:%{FILENAMES}\n]"),
                                "\n")) {
    if (line.empty()) continue;
    auto fields = Split(line, " ");
    ASSERT_EQ(fields.size(), 4u) << line;
    std::string flags = fields[3].substr(0, fields[3].find(':')), path = fields[3].substr(fields[3].find(':') + 1);
    EXPECT_EQ(fields[1], "root:root") << line;
    EXPECT_EQ(fields[2], buildTime) << line;
    if (fields[0][0] == 'd') {
      EXPECT_EQ(fields[0], "drwxr-xr-x") << line;
      dirs.push_back(path);
    } else {
      EXPECT_EQ(fields[0], path == "/usr/bin/morloctl" ? "-rwxr-xr-x" : "-rw-r--r--") << line;
    }
    // The licence survives an install without documents.
    if (path == "/usr/share/doc/morloctl/copyright") {
      EXPECT_EQ(flags, "dl");
    }
  }
  EXPECT_EQ(dirs, (Lines{"/usr/share/bash-completion", "/usr/share/bash-completion/completions",
                         "/usr/share/doc/morloctl", "/usr/share/fish", "/usr/share/fish/vendor_completions.d",
                         "/usr/share/morloctl", "/usr/share/zsh", "/usr/share/zsh/site-functions"}));

  auto want = FilesBelow(Unpacked(d.DebOf(b)).root.path());
  ASSERT_EQ(want.erase("usr/share/lintian/overrides/morloctl"), 1u);
  auto zsh = want.extract("usr/share/zsh/vendor-completions/_morloctl");
  ASSERT_FALSE(zsh.empty());
  zsh.key() = "usr/share/zsh/site-functions/_morloctl";
  want.insert(std::move(zsh));
  want["usr/share/morloctl/installed-by-rpm"] = "/usr/bin/morloctl\n";
  auto files = FilesOfRpm(rpm);
  Lines wantNames, names;
  for (const auto& [name, _] : want) wantNames.push_back(name);
  for (const auto& [name, _] : files) names.push_back(name);
  EXPECT_EQ(names, wantNames);
  for (const auto& [name, data] : want) EXPECT_TRUE(files[name] == data) << name << " differs from the .deb's";

  auto unsigned_ = tools.CheckSig(rpm);
  EXPECT_EQ(unsigned_.out, rpm + ": digests OK\n") << unsigned_.err;
}

const std::string kRepoFile =
    "[morloctl]\n"
    "name=morloctl\n"
    "baseurl=https://downloads.morlo.norvek.io/rpm\n"
    "enabled=1\n"
    "gpgcheck=1\n"
    "repo_gpgcheck=1\n"
    "gpgkey=https://downloads.morlo.norvek.io/rpm/RPM-GPG-KEY-morloctl\n";

// With MORLO_RELEASE_KEY the rpm is signed, and the signature holds against
// that key alone; the repository's metadata is signed by it and the key and
// the .repo file are beside it. Two runs on the same inputs write the same
// bytes, signatures included.
TEST(ReleaseRpm, SignedAndTheSameOnEachRun) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  std::string other = gpg.NewKey("another archive <other@test.invalid>");
  TempDir work;
  auto made = Release(gpg, key, {"--package", kAmd64.binary, work.path() + "/a"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_THAT(made.err, HasSubstr("\nrelease: packing " + kAmd64.Rpm() + " (none) ... "));
  EXPECT_THAT(made.err, HasSubstr("\nrelease: signing " + kAmd64.Rpm() + " with the key " + key + " ... "));
  std::string rpm = work.path() + "/a/" + kAmd64.Rpm();
  RpmTools tools;
  std::string longId = key.substr(key.size() - 16);
  std::transform(longId.begin(), longId.end(), longId.begin(), ::tolower);
  // rpm keeps an EdDSA header signature where it keeps DSA ones.
  EXPECT_THAT(tools.Query(rpm, "%{DSAHEADER:pgpsig}"), ::testing::MatchesRegex("EdDSA/SHA512, .*, Key ID " + longId));
  EXPECT_EQ(tools.Query(rpm, "%{BUILDTIME}"), "1700000000");
  auto checked = tools.CheckSig(rpm, ArmoredKey(gpg, key, work));
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, rpm + ": digests signatures OK\n");
  auto otherKey = tools.CheckSig(rpm, ArmoredKey(gpg, other, work));
  EXPECT_NE(otherKey.status, 0);
  EXPECT_EQ(otherKey.out, rpm + ": digests SIGNATURES NOT OK\n");

  auto again = Release(gpg, key, {"--package", kAmd64.binary, work.path() + "/b"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Slurp(work.path() + "/b/" + kAmd64.Rpm()) == Slurp(rpm)) << "two runs gave two packages";

  std::string repo = work.path() + "/rpm";
  auto indexed = Release(gpg, key, {"--rpm", repo, rpm});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(indexed.out, "");
  Lines steps;
  for (const auto& line : Split(indexed.err, "\n"))
    if (!line.empty()) {
      EXPECT_THAT(line, ::testing::MatchesRegex(".* \\.\\.\\. [0-9]+ s"));
      steps.push_back(line.substr(0, line.rfind(" ... ")));
    }
  EXPECT_EQ(steps, (Lines{"release: adding " + kAmd64.Rpm() + " to the dnf repository " + repo,
                          "release: indexing the packages (createrepo_c)",
                          "release: signing repomd.xml with the key " + key}));
  auto files = FilesBelow(repo);
  Lines names;
  for (const auto& [name, _] : files)
    names.push_back(std::regex_replace(name, std::regex("^repodata/[0-9a-f]{64}-"), "repodata/*-"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{kRpmKey, kAmd64.Rpm(), "morloctl.repo", "repodata/*-filelists.xml.gz", "repodata/*-other.xml.gz",
                          "repodata/*-primary.xml.gz", "repodata/repomd.xml", "repodata/repomd.xml.asc"}));
  EXPECT_TRUE(files[kAmd64.Rpm()] == Slurp(rpm));
  EXPECT_EQ(files["morloctl.repo"], kRepoFile);
  const std::string& repomd = files["repodata/repomd.xml"];
  EXPECT_THAT(repomd, HasSubstr("<revision>1700000000</revision>"));
  std::string primary;
  for (const auto& [name, _] : files)
    if (name.ends_with("-primary.xml.gz")) primary = Gunzip(repo + "/" + name);
  EXPECT_THAT(primary, HasSubstr("<location href=\"" + kAmd64.Rpm() + "\"/>"));
  EXPECT_THAT(primary, HasSubstr(Exec({"sha256sum", rpm}).out.substr(0, 64)));
  EXPECT_THAT(primary, HasSubstr("<time file=\"1700000000\" build=\"1700000000\"/>"));

  // The key alone, public, and it verifies the metadata's signature.
  auto shown = Exec({"gpg", "--batch", "--with-colons", "--show-keys", repo + "/" + kRpmKey}, gpg.Env());
  EXPECT_THAT(shown.out, HasSubstr("\nfpr:::::::::" + key + ":\n"));
  EXPECT_EQ(Split("\n" + shown.out, "\npub:").size(), 2u) << "one key only";
  // (The program itself reads PEM files: the package holds those words.)
  for (const auto& [name, data] : files)
    if (!name.ends_with(".rpm")) {
      EXPECT_EQ(data.find("PRIVATE KEY"), std::string::npos) << name;
    }
  std::string keyring = work.path() + "/keyring.gpg";
  ASSERT_EQ(Exec({"gpg", "--batch", "--dearmor", "--output", keyring, repo + "/" + kRpmKey}, gpg.Env()).status, 0);
  auto verified = Exec({"gpgv", "--keyring", keyring, repo + "/repodata/repomd.xml.asc", repo + "/repodata/repomd.xml"},
                       gpg.Env());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_THAT(verified.err, HasSubstr(key));

  auto second = Release(gpg, key, {"--rpm", work.path() + "/again", work.path() + "/b/" + kAmd64.Rpm()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(FilesBelow(work.path() + "/again") == files) << "two runs gave two repositories";
}

// What it cannot sign, what dnf would refuse and what it would have to
// overwrite end in an error that says so, the repository left as it was
// (or not made).
TEST(ReleaseRpm, RefusesAndLeavesTheRepositoryAsItWas) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  std::string other = gpg.NewKey("another archive <other@test.invalid>");
  TempDir work;
  std::string rpm = SignedRpm(gpg, key, kAmd64.binary, work.path() + "/dist");
  std::string made = work.path() + "/made";
  ASSERT_EQ(Release(gpg, key, {"--rpm", made, rpm}).status, 0);
  std::string notRpm = work.Write("notes.rpm", "not a package\n");
  std::string byOther = Resigned(gpg, other, rpm, work, "other");
  std::string resigned = Resigned(gpg, key, rpm, work, "resigned");
  ASSERT_FALSE(Slurp(resigned) == Slurp(rpm));
  std::string unsignedRpm = d.RpmOf(kAmd64);

  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::string repo;
    std::string rpm;
    std::string error;
  };
  std::string fresh = work.path() + "/fresh";
  for (const Case& c : std::vector<Case>{
           {"no key", std::nullopt, fresh, rpm,
            "release: MORLO_RELEASE_KEY is not set: no key to sign the dnf repository with\n"},
           {"a key gpg does not know", "nobody@test.invalid", fresh, rpm,
            "release: MORLO_RELEASE_KEY=nobody@test.invalid: the GnuPG home " + gpg.path() +
                " has no secret key of that id\n"},
           {"no package", key, fresh, notRpm, "release: " + notRpm + " is no rpm package\n"},
           {"an unsigned package", key, made, unsignedRpm,
            "release: " + unsignedRpm + " is not signed by the key " + key + "; dnf would refuse it\n"},
           {"a package signed by another key", key, fresh, byOther,
            "release: " + byOther + " is not signed by the key " + key + "; dnf would refuse it\n"},
           {"another build under a published name", key, made, resigned,
            "release: " + made + "/" + kAmd64.Rpm() +
                " is in the dnf repository already, with other contents; a new build needs a new version\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto before = FilesBelow(c.repo);
    auto r = Release(gpg, c.key, {"--rpm", c.repo, c.rpm});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_TRUE(FilesBelow(c.repo) == before);
    EXPECT_EQ(fs::exists(c.repo), !before.empty());
  }
}

// dnf of this machine, kept from its network, its repositories and its
// configuration: everything it reads and writes is below dir, and it
// installs into dir/root.
struct Dnf {
  TempDir dir;
  std::string root = dir.path() + "/root";
  // dnf's gpg leaves an agent running for each keyring of a repository's
  // keys that it keeps.
  ~Dnf() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "pubring" && it->is_directory())
        Exec({"gpgconf", "--homedir", it->path().string(), "--kill", "gpg-agent"});
  }
  // The repository's own .repo file, with the address of its copy here.
  void AddRepository(const std::string& repo, const std::string& keyFrom) const {
    std::string text = kRepoFile;
    text = std::regex_replace(text, std::regex("baseurl=https://downloads.morlo.norvek.io/rpm"), "baseurl=file://" + repo);
    text = std::regex_replace(text, std::regex("gpgkey=https://downloads.morlo.norvek.io/rpm"), "gpgkey=file://" + keyFrom);
    dir.Write("repos/morloctl.repo", text);
  }
  ProcessResult operator()(Lines args) const {
    std::string conf = dir.Write("dnf.conf", "[main]\ncachedir=" + dir.path() + "/cache\nlogdir=" + dir.path() +
                                                 "/log\npersistdir=" + dir.path() + "/persist\nreposdir=" +
                                                 dir.path() + "/repos\nvarsdir=" + dir.path() +
                                                 "/vars\nplugins=0\ninstall_weak_deps=0\ngpgcheck=1\n"
                                                 "repo_gpgcheck=1\nprotected_packages=\n");
    Lines argv = {"unshare", "--net", "dnf", "--config=" + conf, "--installroot=" + root,
                  "--setopt=reposdir=" + dir.path() + "/repos", "--releasever=12", "--noplugins", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    // rpm keeps its database below the home it runs with (Debian's rpm);
    // the machine's dnf aliases stay out.
    return Exec(argv, {{"HOME", dir.path() + "/home"}, {"DNF_DISABLE_ALIASES", "1"}});
  }
  std::string Installed() const {
    return Exec({"rpm", "--root", root, "-q", "--qf", "%{VERSION}-%{RELEASE}", "morloctl"},
                {{"HOME", dir.path() + "/home"}})
        .out;
  }
};

// The build with another version (of the same length) in its version line:
// a new release. A build without optimization may hold the line twice.
std::string NextBuild(const std::string& binary, const std::string& version, const TempDir& dir) {
  std::string data = Slurp(binary);
  const std::string line = std::string("v1.8.3") + '\0';
  size_t found = 0;
  for (size_t at = data.find(line); at != std::string::npos; at = data.find(line, at + 1), ++found)
    data.replace(at + 1, version.size(), version);
  EXPECT_GE(found, 1u) << "no version line in " << binary;
  return dir.Write("next/morloctl", data, 0755);
}

// The update loop of an rpm install, with Debian's dnf: into an empty root,
// with only our repository and signatures checked on the packages and on
// the metadata, dnf installs the release; the next release joins the
// repository and dnf upgrades to it. The installed copy leaves updates to
// dnf. A repository whose metadata another key signed is refused.
TEST(ReleaseRpm, DnfInstallsAndUpgradesFromTheRepository) {
  if (geteuid() != 0) GTEST_SKIP() << "dnf's install root and a network namespace of its own need root";
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  GnuPGHome gpg;
  std::string key = gpg.NewKey("morloctl test archive <archive@test.invalid>");
  TempDir work;
  std::string rpm = SignedRpm(gpg, key, kAmd64.binary, work.path() + "/dist");
  std::string repo = work.path() + "/rpm";
  auto made = Release(gpg, key, {"--rpm", repo, rpm});
  ASSERT_EQ(made.status, 0) << made.err;

  Dnf dnf;
  dnf.AddRepository(repo, repo);
  auto installed = dnf({"install", "morloctl"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("Installed:\n  morloctl-1.8.3-1.x86_64"));
  // Both keys of repo_gpgcheck and gpgcheck came from the repository.
  EXPECT_EQ(Split(installed.err, "Importing GPG key 0x" + key.substr(key.size() - 8) + ":").size(), 3u)
      << installed.err;
  EXPECT_EQ(dnf.Installed(), "1.8.3-1");
  EXPECT_EQ(Exec({dnf.root + "/usr/bin/morloctl", "version"}).out, kVersionLine);

#ifndef MORLO_SANITIZE  // its build needs shared runtimes that the root lacks
  // Run in the root (the program finds its path in /proc, mounted in a
  // mount namespace of the run's own).
  fs::create_directories(dnf.root + "/proc");
  struct stat before {};
  ASSERT_EQ(::stat((dnf.root + "/usr/bin/morloctl").c_str(), &before), 0);
  auto refused = Exec({"unshare", "--net", "--mount", "--propagation", "private", "--fork", "sh", "-c",
                       "mount -t proc proc \"$1/proc\" && exec chroot \"$1\" /usr/bin/morloctl version update", "-",
                       dnf.root},
                      {{"MORLOCTL_UPDATE_SCHEMA_URL", "https://127.0.0.1:9/url-schema.json"},
                       {"MORLOCTL_DOWNLOAD_URL", "https://127.0.0.1:9"}},
                      "y\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "/usr/bin/morloctl was installed by the package morloctl and is updated by the package manager, not by "
            "itself: run \"sudo dnf upgrade --refresh morloctl\"\n");
  struct stat after {};
  ASSERT_EQ(::stat((dnf.root + "/usr/bin/morloctl").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif

  // The next release joins the repository; dnf upgrades to it.
  std::string next = NextBuild(kAmd64.binary, "1.8.4", work);
  auto packed = Release(gpg, key, {"--package", next, work.path() + "/next-dist"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  auto joined = Release(gpg, key, {"--rpm", repo, work.path() + "/next-dist/morloctl-1.8.4-1.x86_64.rpm"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_TRUE(FileExists(repo + "/" + kAmd64.Rpm()));
  auto upgraded = dnf({"upgrade", "--refresh", "morloctl"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
  EXPECT_THAT(upgraded.out, HasSubstr("Upgraded:\n  morloctl-1.8.4-1.x86_64"));
  EXPECT_EQ(dnf.Installed(), "1.8.4-1");
  EXPECT_EQ(Exec({dnf.root + "/usr/bin/morloctl", "version"}).out, "morloctl v1.8.4\n");

  // Metadata signed by another key than the one the .repo file trusts, or
  // changed after signing: dnf refuses the repository, and installs nothing.
  std::string otherKey = gpg.NewKey("another archive <other@test.invalid>");
  std::string byOther = work.path() + "/other";
  ASSERT_EQ(Release(gpg, otherKey, {"--rpm", byOther, Resigned(gpg, otherKey, rpm, work, "other-dist")}).status, 0);
  std::string changed = work.path() + "/changed";
  fs::copy(repo, changed, fs::copy_options::recursive);
  std::string repomd = Slurp(changed + "/repodata/repomd.xml");
  repomd.replace(repomd.find("<revision>"), 10, "<revision>1");
  ASSERT_TRUE(WriteFileAtomic(changed + "/repodata/repomd.xml", repomd));
  for (const std::string& served : {byOther, changed}) {
    SCOPED_TRACE(served);
    Dnf fresh;
    fresh.AddRepository(served, repo);
    auto r = fresh({"install", "morloctl"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("Error: Failed to download metadata for repo 'morloctl': repomd.xml GPG signature "
                                 "verification error: Bad GPG signature"));
    EXPECT_FALSE(fs::exists(fresh.root + "/usr/bin/morloctl"));
  }
}

}  // namespace
}  // namespace morlo
