// The Debian package and the single download: an older copy updates itself
// from the dist, the package's pages, completions, documents and licences,
// and a packaged binary leaves updates to the package manager.

#include "release.h"

namespace morlo {
namespace {

using namespace release;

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
  // The build with tests checks the statement signed with their key; the
  // cross-built one carries the release's keys, none so far, and says so.
  EXPECT_EQ(r.err, b.arch == "amd64" ? ""
                                     : "note: this build carries no update keys: the new build is checked against its "
                                       "published digest only\n");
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
  // Each package named once, though installed for two architectures.
  const std::string linked = " Linked in from the Debian package";
  for (const auto& line : Split(copyright, "\n")) {
    if (!line.starts_with(linked)) continue;
    size_t from = line.find(' ', linked.size()) + 1;
    Lines packages = Split(line.substr(from, line.find(", version") - from), " ");
    EXPECT_EQ(std::set<std::string>(packages.begin(), packages.end()).size(), packages.size()) << line;
  }
  // The texts themselves, a line or two of each kind of file.
  EXPECT_THAT(copyright, HasSubstr("\n  1. The origin of this software must not be misrepresented; you must not\n"));
  EXPECT_THAT(copyright, HasSubstr("\nCopyright: 1995-2013 Jean-loup Gailly and Mark Adler\n"));
  EXPECT_THAT(copyright, HasSubstr("\nCopyright: Copyright (C) 1991-2015 Free Software Foundation, Inc.\n"));

  // Each license those texts leave to /usr/share/common-licenses comes in
  // full: the same file is the single download's notices, read where no
  // such directory exists.
  ExpectEveryLicenseReferredToInFull(copyright);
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

}  // namespace
}  // namespace morlo
