// The release as users meet it: scripts/release lays out the built binary as
// the self-update reads it and packages it; an older copy updates itself
// from that dist/ over HTTPS; the package's manual pages open and its
// completion scripts load where the shells look for them; a packaged binary
// leaves updates to the package manager, which installs and upgrades it from
// the release's signed apt repository; the binary runs on Debian 11.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"
#include "testing/api_standin.h"
#include "testing/debian_root.h"
#include "testing/idp.h"
#include "testing/process.h"
#include "testing/test_ca.h"
#include "testing/update_server.h"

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

// A build the release ships: the build machine's, and the linux/arm64 one,
// cross-built apart and run here under emulation.
struct Build {
  std::string arch;    // Debian's name, also the self-update's <ARCH>
  std::string binary;  // empty: this run was given none
  Lines runner;        // what runs it on this machine
  std::string Path() const { return "morloctl/linux-" + arch + "/morloctl"; }
  std::string Deb() const { return "morloctl_1.8.3_" + arch + ".deb"; }
  Lines Run(const std::string& exe, Lines args) const {
    Lines line = runner;
    line.push_back(exe);
    line.insert(line.end(), args.begin(), args.end());
    return line;
  }
};
const Build kAmd64{"amd64", MORLOCTL_BINARY, {}};
const Build kArm64{"arm64", ARM64_BINARY, {"qemu-aarch64-static"}};
const std::vector<Build> kBuilds = {kAmd64, kArm64};

// A test of the arm64 build skips when the run has none (scripts/test
// cross-builds it; a developer's build may not).
#define SKIP_WITHOUT(build)                                                                        \
  if ((build).binary.empty())                                                                      \
  GTEST_SKIP() << "no " << (build).arch << " build given: configure with -DMORLO_ARM64_BINARY=PATH"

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
      line.push_back(path);
      made = Exec(line);
    }
    if (made.status != 0) return;
    if (FileExists(path + "/" + kAmd64.Deb())) deb = path + "/" + kAmd64.Deb();
  }
  std::string DebOf(const Build& b) const { return path + "/" + b.Deb(); }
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
  Lines want = {"url-schema.json"};
  for (const auto& b : kBuilds) {
    if (b.binary.empty()) continue;
    SCOPED_TRACE(b.arch);
    std::string build = Slurp(d.path + "/" + b.Path());
    EXPECT_TRUE(build == Slurp(b.binary));
    auto sum = Exec({"sha256sum", d.path + "/" + b.Path()});
    ASSERT_EQ(sum.status, 0);
    std::string digest = sum.out.substr(0, 64);
    EXPECT_EQ(Slurp(d.path + "/" + b.Path() + ".checksum"), digest + " morloctl\n");
    want.insert(want.end(), {b.Path(), b.Path() + ".checksum", b.Path() + ".notices", b.Deb()});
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
    for (const std::string arch : {"amd64", "arm64"})
      if (auto at = file.find(arch); at != std::string::npos) file.replace(at, arch.size(), "<arch>");
    if (auto at = file.find("1.8.3"); at != std::string::npos) file.replace(at, 5, "<version>");
    EXPECT_TRUE(rows.contains(file)) << file << " is not in the README's table of the release";
  }
}

class ReleaseBuild : public ::testing::TestWithParam<Build> {};
INSTANTIATE_TEST_SUITE_P(Arch, ReleaseBuild, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return info.param.arch; });

// The dist/ served over HTTPS; an older build (one byte more at its end)
// asks for the update, is told yes, and is replaced by the released build
// of its own architecture.
TEST_P(ReleaseBuild, AnOlderBuildUpdatesItselfFromTheDist) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  const auto& ca = testing::TestCertificates();
  testing::UpdateServer server;
  server.ServeDirectory(d.path);

  TempDir bin;
  std::string released = Slurp(d.path + "/" + b.Path());
  std::string exe = bin.Write("morloctl", released + '\0', 0755);
  std::map<std::string, std::optional<std::string>> env = {
      {"MORLOCTL_UPDATE_SCHEMA_URL", server.BaseURL() + "/url-schema.json"},
      {"MORLOCTL_DOWNLOAD_URL", server.BaseURL()},
      {"SSL_CERT_FILE", ca.caFile},
      {"SSL_CERT_DIR", std::nullopt}};
  auto r = Exec(b.Run(exe, {"version", "update"}), env, "y\n");
  std::string url = server.BaseURL() + "/" + b.Path();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Download URL is: " + url + "\nDo you want to update morloctl? [Y/n]\ndownloading from " + url +
                       "\nrename binary to " + exe + "_old\nwriting new file " + exe + "\ndeleting " + exe +
                       "_old\nupdate successful\n");
  EXPECT_TRUE(Slurp(exe) == released) << "the executable is not the released build";
  EXPECT_EQ(Exec(b.Run(exe, {"version"})).out, kVersionLine);
  // The previous build stood as _old until the new one was in place.
  Lines left;
  for (const auto& e : fs::directory_iterator(bin.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, Lines{"morloctl"});

  // Run again, it is the released build: nothing to do.
  auto again = Exec(b.Run(exe, {"version", "update"}), env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Download URL is: " + url + "\nalready up-to-date");
}

TEST_P(ReleaseBuild, PackageHoldsTheProgramPagesCompletionsAndDocuments) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  std::string deb = d.DebOf(b);
  auto info = Exec({"dpkg-deb", "--field", deb, "Package", "Version", "Architecture"});
  EXPECT_EQ(info.out, "Package: morloctl\nVersion: 1.8.3\nArchitecture: " + b.arch + "\n");

  auto listing = Exec({"dpkg-deb", "--contents", deb});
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

TEST_P(ReleaseBuild, LintianFindsNoErrorInThePackage) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no shippable binary (shared runtimes, symbols)";
#endif
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  auto r = Exec({"lintian", "--fail-on", "error", "--display-info", d.DebOf(b)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("E: "))) << r.out;
}

// "source (= version)" of the Debian packages holding the files.
Lines SourcesOf(const std::set<std::string>& files) {
  Lines query = {"dpkg-query", "-S"};
  for (const auto& file : files) query.push_back(fs::canonical(file).string());
  auto owners = Exec(query);
  EXPECT_EQ(owners.status, 0) << owners.err;
  Lines packages = {"dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})\n"};
  for (const auto& line : Split(owners.out, "\n"))
    if (!line.empty()) packages.push_back(line.substr(0, line.find(':')));
  Lines sources;
  for (const auto& line : Split(Exec(packages).out, "\n"))
    if (!line.empty()) sources.push_back(line);
  return sources;
}

// Static-Built-Using names the source of every Debian archive the link took
// (as the link map lists them) and of the header-only libraries, and the
// copyright file carries a paragraph with the text of each.
TEST_P(ReleaseBuild, PackageNamesAndLicensesEveryLinkedLibrary) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  std::string deb = d.DebOf(b);
  auto field = Exec({"dpkg-deb", "--field", deb, "Static-Built-Using"});
  ASSERT_EQ(field.status, 0) << field.err;
  Lines sources = Split(std::string(TrimSpace(field.out)), ", ");

  std::set<std::string> files = {"/usr/include/boost/asio.hpp", "/usr/include/nlohmann/json.hpp"};
  std::string map = fs::path(b.binary).parent_path() / "morloctl.map";
  if (FileExists(map)) {  // the shipped link writes one
    bool members = false;
    for (const auto& line : Split(Slurp(map), "\n")) {
      if (line.starts_with("Archive member included")) members = true;
      if (line.starts_with("Discarded input sections")) break;
      auto end = line.find(".a(");
      if (members && line.starts_with("/usr/") && end != std::string::npos) files.insert(line.substr(0, end + 2));
    }
    EXPECT_GT(files.size(), 12u);
  }
  Lines want = SourcesOf(files);
  for (const std::string& source : want) EXPECT_THAT(sources, ::testing::Contains(source));

  Unpacked root(deb);
  std::string copyright = Slurp(root / "/usr/share/doc/morloctl/copyright");
  // One paragraph per source package.
  EXPECT_EQ(Split(copyright, "\n\nFiles: usr/bin/morloctl\nCopyright: ").size(), sources.size() + 1);
  for (const std::string& source : sources)
    EXPECT_THAT(copyright, HasSubstr("\nLicense: " + source.substr(0, source.find(' ')) + "-copyright-file\n"));
  // The texts themselves, a line or two of each kind of file.
  EXPECT_THAT(copyright, HasSubstr("\n  1. The origin of this software must not be misrepresented; you must not\n"));
  EXPECT_THAT(copyright, HasSubstr("\nCopyright: 1995-2013 Jean-loup Gailly and Mark Adler\n"));
  EXPECT_THAT(copyright, HasSubstr("\nCopyright: Copyright (C) 1991-2015 Free Software Foundation, Inc.\n"));

  // Each license those texts leave to /usr/share/common-licenses comes in
  // full: the same file is the single download's notices, read where no
  // such directory exists.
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
  // Those the copyright files carry themselves: BSD (protobuf, re2), MIT (c-ares, nlohmann-json).
  EXPECT_THAT(copyright, HasSubstr(" Redistribution and use in source and binary forms, with or without\n"));
  EXPECT_THAT(copyright, HasSubstr(" Permission is hereby granted, free of charge, to any person obtaining"));
}

// Beside each single download, its notices: the text of its package's
// copyright file.
TEST_P(ReleaseBuild, TheSingleDownloadHasItsNoticesBesideIt) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  Unpacked root(d.DebOf(b));
  std::string copyright = Slurp(root / "/usr/share/doc/morloctl/copyright");
  std::string notices = d.path + "/" + b.Path() + ".notices";
  ASSERT_TRUE(FileExists(notices));
  EXPECT_TRUE(Slurp(notices) == copyright) << notices << " differs from the package's copyright file";
  struct stat st {};
  ASSERT_EQ(::stat(notices.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The README gives the kernel each build needs: the version of its ABI tag.
TEST_P(ReleaseBuild, TheReadmeGivesTheKernelItNeeds) {
  const Build& b = GetParam();
  SKIP_WITHOUT(b);
  auto notes = Exec({"readelf", "--notes", b.binary});
  ASSERT_EQ(notes.status, 0) << notes.err;
  auto at = notes.out.find("OS: Linux, ABI: ");
  ASSERT_NE(at, std::string::npos) << notes.out;
  std::string abi = notes.out.substr(at + 16, notes.out.find('\n', at) - at - 16);
  ASSERT_TRUE(abi.ends_with(".0")) << abi;
  std::string kernel = abi.substr(0, abi.size() - 2);
  std::string readme = Slurp(MORLO_SOURCE_DIR "/README.md");
  for (char& c : readme)
    if (c == '\n') c = ' ';
  std::string says = " " + kernel + " or later for `" + b.arch + "`";
  EXPECT_NE(readme.find(says), std::string::npos) << "the README does not say \"" << says << "\"";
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
    // Each page says what the program reads, before the pages it points to.
    auto environment = r.out.find("\nENVIRONMENT\n       An ");
    auto files = r.out.find("\nFILES\n       The ");
    EXPECT_NE(environment, std::string::npos);
    EXPECT_NE(files, std::string::npos);
    EXPECT_LT(environment, files);
    EXPECT_LT(files, r.out.find("\nSEE ALSO\n"));
  }
  auto get = Exec({"man", "-l", root / "/usr/share/man/man1/morloctl-get.1.gz"}, {{"MANWIDTH", "80"}});
  // The page is the command's own help: its use line, flags and examples.
  EXPECT_THAT(get.out, HasSubstr("morloctl get [resource type] (resource name) [flags]"));
  EXPECT_THAT(get.out, HasSubstr("-o, --output string"));
  EXPECT_THAT(get.out, HasSubstr("OPTIONS INHERITED FROM PARENT COMMANDS"));
  EXPECT_THAT(get.out, HasSubstr("EXAMPLE"));
}

// The names of environment variables the sources read: Get("NAME"),
// getenv("NAME") and FirstSet(env, "NAME", "name").
std::set<std::string> VariablesTheSourcesRead() {
  std::set<std::string> names;
  const std::regex read(R"re((?:Get|getenv)\("(\w+)"|FirstSet\(\w+, "(\w+)", "(\w+)")re");
  for (const auto& e : fs::recursive_directory_iterator(MORLO_SOURCE_DIR "/src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
    std::string text = Slurp(e.path());
    for (std::sregex_iterator m(text.begin(), text.end(), read), end; m != end; ++m)
      for (size_t i = 1; i < m->size(); ++i)
        if ((*m)[i].matched) names.insert((*m)[i].str());
  }
  return names;
}

// The root page names every variable morloctl reads and the files it looks
// for, as the configuration is searched and the token cache kept.
TEST(ReleasePackage, ManualNamesEveryVariableAndFile) {
  const Dist& d = TheDist();
  ASSERT_FALSE(d.deb.empty());
  Unpacked root(d.deb);
  auto page = Exec({"gzip", "-dc", root / "/usr/share/man/man1/morloctl.1.gz"});
  ASSERT_EQ(page.status, 0) << page.err;
  auto start = page.out.find("\n.SH ENVIRONMENT\n");
  auto files = page.out.find("\n.SH FILES\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(files, std::string::npos);
  std::string environment = page.out.substr(start, files - start);
  // Terms are set in bold: "\fBHOME\fR".
  environment = std::regex_replace(environment, std::regex(R"(\\f[BIR])"), "");
  std::set<std::string> names = VariablesTheSourcesRead();
  EXPECT_GT(names.size(), 15u);
  for (const std::string name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE",
        "SSL_CERT_DIR", "EDITOR", "HOME", "MORLOCTL_IDP_URL", "MORLOCTL_API_GROUP", "MORLOCTL_UPDATE_SCHEMA_URL",
        "MORLOCTL_DOWNLOAD_URL", "MORLOCTL_USERNAME", "MORLOCTL_PASSWORD", "MORLOCTL_DEBUG"})
    names.insert(name);
  for (const std::string& name : names) {
    std::regex word("[^\\w]" + name + "[^\\w]");
    EXPECT_TRUE(std::regex_search(environment, word)) << name << " is not in ENVIRONMENT:\n" << environment;
  }

  std::string section = page.out.substr(files, page.out.find("\n.SH ", files + 1) - files);
  EXPECT_THAT(section, HasSubstr("\n.nf\n  ./\n  /etc/morloctl/\n  ~/.config/norvek/morloctl/\n  ~/.norvek/morloctl/\n"
                                 "  ~/.morloctl/\n.fi\n"));
  EXPECT_THAT(section, HasSubstr("the names config.json, config.toml, config.yaml, config.yml, config.properties, "
                                 "config.props, config.prop, config.hcl, config.tfvars, config.dotenv, config.env, "
                                 "config.ini and config are tried in this order"));
  EXPECT_THAT(section, HasSubstr("\n.TP\n\\fB~/.config/norvek/cli\\-auth/\\fR\nThe token cache"));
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

// scripts/release --apt, dated by a fixed commit time.
ProcessResult AddToRepository(const GnuPGHome& gpg, std::optional<std::string> key, const std::string& repo,
                              const Lines& debs) {
  Lines argv = {MORLO_SOURCE_DIR "/scripts/release", "--apt", repo};
  argv.insert(argv.end(), debs.begin(), debs.end());
  auto env = gpg.Env(std::move(key));
  env["SOURCE_DATE_EPOCH"] = "1700000000";
  return Exec(argv, env);
}

// Every file below dir, by its path relative to dir.
std::map<std::string, std::string> FilesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Slurp(e.path());
  return files;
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

std::string Sha256(const std::string& path) { return Exec({"sha256sum", path}).out.substr(0, 64); }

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
  EXPECT_THAT(packages, HasSubstr("\nSHA256: " + Sha256(d.deb) + "\n"));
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
    EXPECT_THAT(release, HasSubstr(" " + Sha256(repo + "/dists/stable/" + index) + " ")) << index;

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
    EXPECT_THAT(packages, HasSubstr("\nSHA256: " + Sha256(d.DebOf(b)) + "\n"));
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

// How a run of the binary is limited: bash's ulimit options ("-v 140000",
// "-n 6"), as an unprivileged user, under a wrapper program.
struct Limited {
  std::string ulimit = "";
  // A user id no other process has, so that only the run's own processes
  // and threads count against ulimit -u.
  bool unprivileged = false;
  Lines wrapper = {};
};

// The binary under those limits, with an environment of HOME (the work
// directory) and `env` alone. Unprivileged, it runs as a copy in the work
// directory, which that user owns (the build tree may be closed to it). A
// run that hangs fails at the time limit, a safety net only.
ProcessResult RunLimited(const TempDir& work, const Limited& how, const Lines& args,
                         const std::map<std::string, std::string>& env = {}) {
  const std::string path = Environment::Process().Get("PATH");
  Lines line = {LookPath("env", path).value_or("/usr/bin/env"), "-i", "HOME=" + work.path(), "PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) line.push_back(name + "=" + value);
  line.insert(line.end(), {LookPath("bash", path).value_or("/bin/bash"), "-c",
                           (how.ulimit.empty() ? "" : "ulimit " + how.ulimit + " && ") + "exec \"$@\"", "bash"});
  std::string binary = MORLOCTL_BINARY;
  if (how.unprivileged) {
    uid_t user = 1000000 + static_cast<uid_t>(::getpid()) % 1000000;
    binary = work.path() + "/morloctl";
    if (!FileExists(binary)) fs::copy_file(MORLOCTL_BINARY, binary);
    for (const auto& e : fs::recursive_directory_iterator(work.path())) EXPECT_EQ(::lchown(e.path().c_str(), user, user), 0);
    EXPECT_EQ(::chown(work.path().c_str(), user, user), 0);
    std::string id = std::to_string(user);
    line.insert(line.end(), {LookPath("setpriv", path).value_or("setpriv"), "--reuid=" + id, "--regid=" + id,
                             "--clear-groups"});
  }
  line.insert(line.end(), how.wrapper.begin(), how.wrapper.end());
  line.push_back(binary);
  line.insert(line.end(), args.begin(), args.end());
  ProcessOptions options;
  options.argv = std::move(line);
  options.cwd = work.path();
  options.timeoutSeconds = 120;
  return RunProcess(options);
}

ProcessResult RunLimited(const TempDir& work, int kib, const Lines& args) {
  return RunLimited(work, Limited{.ulimit = "-v " + std::to_string(kib)}, args);
}

// Below the address space it needs the binary does not start: a clear error
// and exit status 1, never a signal or a hang.
TEST(ReleaseLimits, BelowTheAddressSpaceItNeedsItDoesNotStart) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  for (int kib : {28000, 40000, 50000, 60000, 70000, 80000}) {
    for (const auto& args : {Lines{"version"}, Lines{"--help"}, Lines{"--server", "127.0.0.1:1", "get", "apps"}}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB: " + Join(args, " "));
      auto r = RunLimited(work, kib, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: the address space is limited (ulimit -v) to less than the 131072 KiB morloctl needs\n");
    }
  }
  EXPECT_EQ(RunLimited(work, 140000, {"version"}).out, kVersionLine);
}

// Above it, memory that runs out (a large application file read under a
// tight limit) ends in an error, wherever it runs out: never an abort or a
// crash of the allocator.
TEST(ReleaseLimits, MemoryRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  std::string entries = "env:\n";
  for (int i = 0; i < 390000; ++i) entries += "- name: V" + std::to_string(i) + "\n  value: x\n";
  work.Write("morlo.yaml", entries);
  for (int kib : {140000, 175000}) {
    SCOPED_TRACE(kib);
    auto r = RunLimited(work, kib, {"--server", "127.0.0.1:1", "--insecure", "--container-registry", "reg.example/ci",
                                    "push", "-r", "a/b", "-b", "main", "-c", "0123456789abcdef0123456789abcdef01234567",
                                    "-f", "morlo.yaml"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error: out of memory\n");
  }
}

// The stand-in platform over TLS for a limited run: its CA file in the work
// directory, where an unprivileged user can read it, and its identity
// provider. Each run starts from no token cache.
struct LimitedPlatform {
  SmallPlatform platform;
  TempDir work;
  std::map<std::string, std::string> env;
  LimitedPlatform() {
    fs::copy_file(testing::TestCertificates().caFile, work.path() + "/ca.pem");
    env = {{"SSL_CERT_FILE", work.path() + "/ca.pem"}, {"MORLOCTL_IDP_URL", platform.idp.BaseURL()}};
  }
  Lines GetApps() const {
    return {"--server", platform.api.Address(), "--username", "ci-bot", "--password", "s3cret", "get", "apps"};
  }
  ProcessResult Run(const Limited& how, const Lines& args) {
    fs::remove_all(work.path() + "/.config");
    return RunLimited(work, how, args, env);
  }
};

// Out of descriptors (ulimit -n), an API command ends in an error that says
// so: gRPC would abort where it cannot have the ones it takes as it starts.
// With a few more, whatever runs out first is said in one line; with
// enough, the command works.
TEST(ReleaseLimits, DescriptorsRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers' runtime takes descriptors of its own";
#endif
  LimitedPlatform p;
  for (int files = 3; files <= 14; ++files) {
    SCOPED_TRACE("ulimit -n " + std::to_string(files));
    auto r = p.Run({.ulimit = "-n " + std::to_string(files)}, p.GetApps());
    if (files <= 6) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "cannot connect to the API server: too many open files\n");
    } else if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(ToLower(r.err), HasSubstr("too many open files")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (r.status == 0) EXPECT_THAT(r.out, HasSubstr("gravelo-beta"));
    else EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(p.Run({.ulimit = "-n 64"}, p.GetApps()).status, 0);
}

// A thread that cannot start (ulimit -u, for an unprivileged user) ends the
// command with an error: gRPC would wait for ever for it. With enough, the
// same user's command works.
TEST(ReleaseLimits, ThreadsRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no static program: its threads start through the system's C library";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own needs root";
  LimitedPlatform p;
  for (int processes : {1, 3, 6}) {
    SCOPED_TRACE("ulimit -u " + std::to_string(processes));
    auto r = p.Run({.ulimit = "-u " + std::to_string(processes), .unprivileged = true}, p.GetApps());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot start a thread: resource temporarily unavailable\n");
  }
  auto enough = p.Run({.ulimit = "-u 200", .unprivileged = true}, p.GetApps());
  EXPECT_EQ(enough.status, 0) << enough.err;
  EXPECT_THAT(enough.out, HasSubstr("gravelo-beta"));
}

// Under a stack limit (ulimit -s) below what start-up needs, the binary does
// not start, with a clear error; above it every command works, however
// little that is: threads get stacks of their own size, and main runs on
// one of the usual size.
TEST(ReleaseLimits, AStackLimitIsEnoughOrAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers' runtime needs a larger stack than these limits";
#endif
  LimitedPlatform p;
  for (int kib : {12, 32, 63}) {
    SCOPED_TRACE(kib);
    auto r = p.Run({.ulimit = "-s " + std::to_string(kib)}, {"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the stack is limited (ulimit -s) to less than the 64 KiB morloctl needs\n");
  }
  p.work.Write("config.yaml",
               "current-endpoint: prod\nendpoints:\n- name: prod\n  domain: api.morlo.test:443\n  registry: "
               "reg.morlo.test\n");
  for (int kib : {64, 80, 1024}) {
    SCOPED_TRACE(kib);
    std::string limit = "-s " + std::to_string(kib);
    auto endpoint = p.Run({.ulimit = limit}, {"get-endpoint"});
    EXPECT_EQ(endpoint.status, 0) << endpoint.err;
    EXPECT_EQ(endpoint.out, "Name: prod\nDomain: api.morlo.test:443\nRegistry: reg.morlo.test");
    auto get = p.Run({.ulimit = limit}, p.GetApps());
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
  }
}

// In a container whose seccomp profile refuses clone3 with EPERM (container
// runtimes before 2021), API commands work: threads start through clone.
TEST(ReleaseLimits, ACommandWorksWhereClone3IsRefused) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no static program: its threads start through the system's C library";
#endif
  LimitedPlatform p;
  // The filter holds: another program cannot start a thread under it.
  auto python = Exec({REFUSE_CLONE3_BINARY, LookPath("python3", Environment::Process().Get("PATH")).value_or("python3"),
                      "-c", "import threading; threading.Thread(target=print).start()"});
  EXPECT_NE(python.status, 0);
  EXPECT_THAT(python.err, HasSubstr("can't start new thread"));

  Limited refused{.wrapper = {REFUSE_CLONE3_BINARY}};
  auto get = p.Run(refused, p.GetApps());
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
  // The editor starts as a process through the same call (posix_spawn).
  ::norvek::morlo::api::Namespace ns;
  ns.set_name("brova-prod");
  p.platform.api.AddNamespace(ns);
  ::norvek::morlo::api::Deployment deployment;
  deployment.set_namespace_("brova-prod");
  deployment.set_name("gravelo-beta");
  deployment.set_app_namespace("brova-app");
  deployment.set_app_name("gravelo-beta");
  p.platform.api.AddDeployment(deployment);
  p.env["EDITOR"] = "true";  // saves the document unchanged
  auto edit = p.Run(refused, {"--server", p.platform.api.Address(), "--username", "ci-bot", "--password", "s3cret",
                              "edit", "brova-prod/gravelo-beta"});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(edit.err, "");
  auto yaml = p.Run(refused, {"--server", p.platform.api.Address(), "--username", "ci-bot", "--password", "s3cret",
                              "get", "deployments", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_THAT(yaml.out, HasSubstr("kind: Deployment"));
}

// Memory running out while a large list comes in (the sandbox of 200,000
// deployments, which the command needs about 1 GB for) ends in the error,
// in every output format: gRPC uses what malloc returns unchecked.
TEST(ReleaseLimits, MemoryRunningOutDuringALargeGetIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  // The sandbox in a network namespace of its own; its first line of output
  // comes after it has written its environment.
  std::string script =
      "set -e\n"
      "ip link set lo up\n"
      "mkfifo sandbox.out\n"
      "\"$1\" --env-file sandbox.env --deployments 200000 >sandbox.out 2>sandbox.err &\n"
      "trap 'kill $!' EXIT\n"
      "exec 3<sandbox.out\n"
      "read -r started <&3\n"
      ". ./sandbox.env\n"
      "set +e\n"
      "for format in table json yaml; do\n"
      "  if [ $format = table ]; then set --; else set -- -o $format; fi\n"
      "  (ulimit -v 600000 && exec env -i HOME=\"$PWD\" SSL_CERT_FILE=\"$SSL_CERT_FILE\" "
      "MORLOCTL_IDP_URL=\"$MORLOCTL_IDP_URL\" \"$MORLOCTL_BINARY\" --server \"$MORLOCTL_SANDBOX_SERVER\" "
      "--username \"$MORLOCTL_SANDBOX_USERNAME\" --password \"$MORLOCTL_SANDBOX_PASSWORD\" get deployments \"$@\") "
      ">/dev/null 2>$format.err\n"
      "  echo \"$format $?\"\n"
      "done\n";
  ProcessOptions options;
  options.argv = {LookPath("unshare", Environment::Process().Get("PATH")).value_or("unshare"), "-n", "sh", "-c", script,
                  "-", SANDBOX_BINARY};
  options.env = {{"MORLOCTL_BINARY", MORLOCTL_BINARY}};
  options.cwd = work.path();
  options.timeoutSeconds = 300;
  auto run = RunProcess(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "table 1\njson 1\nyaml 1\n");
  for (const std::string format : {"table", "json", "yaml"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(work.Read(format + ".err"), "Error: out of memory\n");
  }
}

}  // namespace
}  // namespace morlo
