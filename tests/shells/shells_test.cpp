// The completion scripts run in the real shells against a stand-in program
// that records its arguments and answers what each case asks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/shell/completion_scripts.h"
#include "testing/debian_root.h"
#include "testing/process.h"

namespace morlo::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using Lines = std::vector<std::string>;

std::string Script(Shell shell, std::string_view program = "morloctl") {
  std::ostringstream out;
  WriteCompletionScript(out, shell, program);
  return out.str();
}

// Lines of text beginning with tag, without it.
Lines Tagged(const std::string& text, std::string_view tag) {
  Lines out;
  for (const std::string& line : Split(text, "\n"))
    if (line.starts_with(tag)) out.push_back(line.substr(tag.size()));
  return out;
}

// The shell's path, found on PATH.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& dir : Split(path ? path : "/usr/bin:/bin", ":")) {
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// PowerShell 7: on PATH, else where `dotnet tool install --global` puts it;
// empty when neither has it.
std::string PwshPath() {
  std::string found = Which("pwsh");
  if (found != "pwsh") return found;
  const char* home = std::getenv("HOME");
  std::string tool = std::string(home ? home : "") + "/.dotnet/tools/pwsh";
  return home && access(tool.c_str(), X_OK) == 0 ? tool : "";
}

// What the program answers, and the files the shell may fall back to.
struct Answer {
  Answer(std::string text, int status = 0) : text(std::move(text)), status(status) {}
  std::string text;
  int status;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    dir_.Write("work/qfile.yaml", "");
    dir_.Write("work/qnotes.txt", "");
    dir_.Write("work/qdir/sub1/keep", "");
    // Programs typed as paths: completion asks these, not the one on PATH.
    dir_.Write("work/bin/morloctl", "#!/bin/sh\nprintf 'fromtool\\n:4\\n'\n", 0755);
    dir_.Write("bin/morloctl", "#!/bin/sh\nprintf 'fromhome\\n:4\\n'\n", 0755);
    std::filesystem::create_directories(dir_.path() + "/tmp");
  }

  testing::ProcessResult Run(Lines argv, const Answer& answer) {
    dir_.Write("answer", answer.text);
    testing::ProcessOptions options;
    const char* path = std::getenv("PATH");
    std::string searched = std::string(FAKE_PROGRAM_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    if (!root_.empty()) {
      // In the other system's root, where this directory appears at the same
      // path, with the (static) stand-in program copied into it.
      std::filesystem::create_directories(dir_.path() + "/fakebin");
      std::filesystem::copy_file(FAKE_PROGRAM_DIR "/morloctl", dir_.path() + "/fakebin/morloctl",
                                 std::filesystem::copy_options::overwrite_existing);
      searched = dir_.path() + "/fakebin:/usr/bin:/bin";
      argv.insert(argv.begin(), {"unshare", "-m", "--propagation", "private", "sh", "-c", kInRoot, "-", root_, dir_.path()});
    }
    if (argv[0] == "pwsh") {
      // It opens sockets as it starts (none connects here): in a network
      // namespace of its own, nothing it does can reach out.
      argv[0] = PwshPath();
      Lines isolated = geteuid() == 0 ? Lines{"unshare", "--net", "--"} : Lines{"unshare", "--map-root-user", "--net", "--"};
      argv.insert(argv.begin(), isolated.begin(), isolated.end());
    }
    argv[0] = Which(argv[0]);
    options.argv = argv;
    options.cwd = dir_.path() + "/work";
    options.env = {
        {"PATH", searched},
        {"FAKE_PROGRAM_ANSWER", dir_.path() + "/answer"},
        {"FAKE_PROGRAM_LOG", dir_.path() + "/log"},
        {"FAKE_PROGRAM_STATUS", std::to_string(answer.status)},
        {"LC_ALL", "C.UTF-8"},
        {"HOME", dir_.path()},
        {"XDG_CONFIG_HOME", dir_.path() + "/config"},
        {"XDG_DATA_HOME", dir_.path() + "/data"},
        {"TMPDIR", dir_.path() + "/tmp"},
        // .NET and PowerShell: no telemetry, no update check, no banner.
        {"DOTNET_CLI_TELEMETRY_OPTOUT", "1"},
        {"DOTNET_NOLOGO", "1"},
        {"POWERSHELL_TELEMETRY_OPTOUT", "1"},
        {"POWERSHELL_UPDATECHECK", "Off"},
    };
    return testing::RunProcess(options);
  }

  // Arguments of the program's last run, from its log below the directory.
  Lines LastArgs(const std::string& relative = "log") {
    std::string log = dir_.Read(relative);
    Lines all = Split(log, "--\n");
    if (all.size() < 2) return {};
    Lines args;
    for (const std::string& line : Split(all[all.size() - 2], "\n"))
      if (line.starts_with(">")) args.push_back(line.substr(1));
    return args;
  }

  std::string WriteScript(Shell shell, const std::string& name) { return dir_.Write(name, Script(shell)); }

  // Mounts in a mount namespace of the run's own, so that they go with it.
  static constexpr const char* kInRoot =
      "r=$1 d=$2; shift 2; mkdir -p \"$r$d\" && mount --bind \"$d\" \"$r$d\" && mount -t proc proc \"$r/proc\" && "
      "exec /usr/sbin/chroot \"$r\" /bin/sh -c 'cd \"$1\" && shift && exec \"$@\"' - \"$PWD\" \"$@\"";

  testing::TempDir dir_;
  std::string root_;  // set: the shell runs in this system root
};

// --- bash -------------------------------------------------------------

struct BashCase {
  std::string name;
  std::string line;  // before the cursor
  std::string word;  // what readline replaces
  Answer answer;
  Lines args;  // program arguments after __completeNoDesc; empty: not checked
  Lines replies;
  Lines compopts;
};

class BashTest : public ShellTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BashTest, Cases) {
  const std::vector<BashCase> cases = {
      {"empty current word", "morloctl get ", "", {"apps\ndeployments\n:4\n"}, {"get", ""}, {"apps", "deployments"}, {}},
      {"quoted and escaped words",
       "morloctl -n 'my ns' get \"x \\\"y\" é my\\ a",
       "my\\ a",
       {"my app\nmy apple\nother\n:4\n"},
       {"-n", "my ns", "get", "x \"y", "é", "my a"},
       {"my\\ app", "my\\ apple"},
       {}},
      {"inside single quotes", "morloctl get 'it", "it", {"it's $x\n:4\n"}, {"get", "it"}, {"it'\\''s $x"}, {}},
      {"inside double quotes", "morloctl get \"a", "a", {"a \"b\" $c `d` \\e\n:4\n"}, {"get", "a"},
       {"a \\\"b\\\" \\$c \\`d\\` \\\\e"}, {}},
      {"utf-8 and dollar", "morloctl get ", "", {"café\n$HOME\n:4\n"}, {}, {"café", "\\$HOME"}, {}},
      {"descriptions dropped", "morloctl get g", "g", {"gravelo\tfrom brova\n:4\n"}, {}, {"gravelo"}, {}},
      {"flag value alone", "morloctl get --namespace=de", "de", {"default\ndev\nprod\n:4\n"}, {"get", "--namespace=de"},
       {"default", "dev"}, {}},
      {"error", "morloctl get qn", "qn", {"qnx\n:1\n"}, {}, {}, {}},
      {"no space", "morloctl get n", "n", {"ns/\n:2\n"}, {}, {"ns/"}, {"-o nospace"}},
      {"no file completion", "morloctl get qn", "qn", {"other\n:4\n"}, {}, {}, {}},
      {"default with candidates", "morloctl get o", "o", {"other\n:0\n"}, {}, {"other"}, {}},
      {"default without candidates", "morloctl get q", "q", {":0\n"}, {}, {"qdir", "qfile.yaml", "qnotes.txt"},
       {"-o filenames"}},
      {"default, none matching", "morloctl get qn", "qn", {"other\n:0\n"}, {}, {"qnotes.txt"}, {"-o filenames"}},
      {"file extensions", "morloctl get q", "q", {"yaml\nyml\n:8\n"}, {}, {"qdir", "qfile.yaml"}, {"-o filenames"}},
      {"directories", "morloctl get q", "q", {":16\n"}, {}, {"qdir"}, {"-o filenames"}},
      {"subdirectories", "morloctl get s", "s", {"qdir\n:16\n"}, {}, {"sub1"}, {"-o filenames"}},
      {"failing program", "morloctl get qn", "qn", {"qnx\n:4\n", 1}, {}, {}, {}},
      {"no directive", "morloctl get qn", "qn", {"qnx\nqny\n"}, {}, {}, {}},
      {"program typed as a path", "bin/morloctl get f", "f", {"fx\n:4\n"}, {}, {"fromtool"}, {}},
      {"program under home", "~/bin/morloctl get f", "f", {"fx\n:4\n"}, {}, {"fromhome"}, {}},
      {"assignments before the command", "A=1 B='x y' morloctl get ", "", {"x\n:4\n"}, {"get", ""}, {"x"}, {}},
  };
  std::string script = WriteScript(Shell::Bash, "morloctl.bash");
  for (const BashCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Run({"bash", SHELLS_TEST_DIR "/bash_driver.bash", script, GetParam() ? "1" : "0", c.line, c.word},
                      c.answer);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, IsEmpty());
    if (!c.args.empty()) {
      Lines args = {"__completeNoDesc"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_THAT(LastArgs(), ElementsAreArray(args));
    }
    EXPECT_THAT(Tagged(result.out, "reply:"), UnorderedElementsAreArray(c.replies));
    EXPECT_THAT(Tagged(result.out, "compopt:"), ElementsAreArray(c.compopts));
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutBashCompletion, BashTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Loaded" : "Plain"; });

// --- zsh --------------------------------------------------------------

struct ZshCase {
  std::string name;
  std::string typed;
  Answer answer;
  Lines args;              // after __complete; empty: not checked
  std::string buffer;      // the line after one Tab
  std::string displayed;   // a listed line holding this text; empty: not checked
};

class ZshTest : public ShellTest {
 protected:
  std::string Complete(const std::string& mode, const std::string& typed, const Answer& answer) {
    auto result = Run({"zsh", "-f", SHELLS_TEST_DIR "/zsh_driver.zsh", mode, script_, dir_.path() + "/zsh/report", typed},
                      answer);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
  std::string script_ = WriteScript(Shell::Zsh, "morloctl.zsh");
};

TEST_F(ZshTest, Cases) {
  const std::vector<ZshCase> cases = {
      {"empty current word, descriptions", "morloctl get ", {"gravelo\tfrom brova main\nother\n:4\n"}, {"get", ""},
       "morloctl get ", "from brova main"},
      {"quoted and escaped words", "morloctl -n 'my ns' get my\\ a", {"my app\nzzz\n:4\n"},
       {"-n", "my ns", "get", "my a"}, "morloctl -n 'my ns' get my\\ app ", ""},
      {"special characters", "morloctl get it", {"it's $x\n:4\n"}, {}, "morloctl get it\\'s\\ \\$x ", ""},
      {"utf-8", "morloctl get c", {"café:1\n:4\n"}, {}, "morloctl get café:1 ", ""},
      {"flag value alone", "morloctl get --namespace=de", {"default\nprod\n:4\n"}, {"get", "--namespace=de"},
       "morloctl get --namespace=default ", ""},
      {"error", "morloctl get qn", {"qnx\n:1\n"}, {}, "morloctl get qn", ""},
      {"no space", "morloctl get n", {"ns/\n:2\n"}, {}, "morloctl get ns/", ""},
      {"no file completion", "morloctl get qn", {"other\n:4\n"}, {}, "morloctl get qn", ""},
      {"default without candidates", "morloctl get qn", {":0\n"}, {}, "morloctl get qnotes.txt ", ""},
      {"default, none matching", "morloctl get qn", {"other\n:0\n"}, {}, "morloctl get qnotes.txt ", ""},
      {"file extensions", "morloctl get qf", {"yaml\nyml\n:8\n"}, {}, "morloctl get qfile.yaml ", ""},
      {"file extensions exclude", "morloctl get qn", {"yaml\n:8\n"}, {}, "morloctl get qn", ""},
      {"directories", "morloctl get q", {":16\n"}, {}, "morloctl get qdir/", ""},
      {"subdirectories", "morloctl get s", {"qdir\n:16\n"}, {}, "morloctl get sub1/", ""},
      {"failing program", "morloctl get qn", {"qnx\n:4\n", 1}, {}, "morloctl get qn", ""},
      {"no directive", "morloctl get qn", {"qnx\n"}, {}, "morloctl get qn", ""},
      {"program typed as a path", "bin/morloctl get f", {"fx\n:4\n"}, {}, "bin/morloctl get fromtool ", ""},
      {"assignments before the command", "A=1 morloctl get ", {"x\n:4\n"}, {"get", ""}, "A=1 morloctl get x ", ""},
  };
  for (const ZshCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = Complete("source", c.typed, c.answer);
    if (!c.args.empty()) {
      Lines args = {"__complete"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_THAT(LastArgs(), ElementsAreArray(args));
    }
    EXPECT_THAT(Tagged(report, "buffer:"), ElementsAre(c.buffer)) << report;
    if (!c.displayed.empty()) {
      bool shown = false;
      for (const std::string& line : Tagged(report, "display:")) shown = shown || line.find(c.displayed) != std::string::npos;
      EXPECT_TRUE(shown) << report;
    }
  }
}

TEST_F(ZshTest, AutoloadedFromFpath) {
  std::string report = Complete("fpath", "morloctl get gr", {"gravelo\tfrom brova main\nother\n:4\n"});
  EXPECT_THAT(Tagged(report, "buffer:"), ElementsAre("morloctl get gravelo ")) << report;
  EXPECT_THAT(LastArgs(), ElementsAre("__complete", "get", "gr"));
}

// --- fish -------------------------------------------------------------

struct FishCase {
  std::string name;
  std::string line;
  Answer answer;
  Lines args;  // after __complete; empty: not checked
  Lines offered;  // "value" or "value<TAB>description"
};

// The same cases in today's fish and in fish 3.1 (Debian 11's), whose
// "string" and "math" lack options and functions that later ones have.
class FishTest : public ShellTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
#ifdef MORLO_SANITIZE
    GTEST_SKIP() << "the sanitizer build's stand-in program needs the build machine's shared runtimes";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "mounting and chroot need root";
    // Made by the test run's Debian 11 step, or here.
    root_ = testing::DebianRoot("bullseye");
    ASSERT_FALSE(root_.empty());
    auto version = Run({"fish", "--version"}, Answer(""));
    ASSERT_THAT(version.out + version.err, HasSubstr("version 3.1."));
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove(root_ + dir_.path(), ignored);  // the mount point, empty
  }
};

TEST_P(FishTest, Cases) {
  const std::vector<FishCase> cases = {
      {"empty current word, descriptions", "morloctl get ", {"gravelo\tfrom brova main\nother\n:4\n"}, {"get", ""},
       {"gravelo\tfrom brova main", "other"}},
      {"quoted and escaped words", "morloctl -n 'my ns' get my\\ a", {"my app\nzzz\n:4\n"},
       {"-n", "my ns", "get", "my a"}, {"my app"}},
      {"open quote", "morloctl get 'it", {"it's $x\n:4\n"}, {"get", "it"}, {"it's $x"}},
      {"utf-8", "morloctl get c", {"café\n:4\n"}, {}, {"café"}},
      {"flag value alone", "morloctl get --namespace=de", {"default\nprod\n:4\n"}, {"get", "--namespace=de"},
       {"--namespace=default"}},
      {"error", "morloctl get qn", {"qnx\n:1\n"}, {}, {}},
      {"no space", "morloctl get n", {"nsx\n:2\n"}, {}, {"nsx", "nsx."}},
      {"no space after slash", "morloctl get n", {"ns/\n:2\n"}, {}, {"ns/"}},
      {"no file completion", "morloctl get qn", {"other\n:4\n"}, {}, {}},
      {"default without candidates", "morloctl get qn", {":0\n"}, {}, {"qnotes.txt"}},
      {"default, none matching", "morloctl get qn", {"other\n:0\n"}, {}, {"qnotes.txt"}},
      {"file extensions", "morloctl get q", {"yaml\nyml\n:8\n"}, {}, {"qdir/", "qfile.yaml"}},
      {"directories", "morloctl get q", {":16\n"}, {}, {"qdir/"}},
      {"subdirectories", "morloctl get s", {"qdir\n:16\n"}, {}, {"sub1/"}},
      {"failing program", "morloctl get qn", {"qnx\n:4\n", 1}, {}, {}},
      {"no directive", "morloctl get qn", {"qnx\n"}, {}, {}},
      {"program typed as a path", "bin/morloctl get f", {"fx\n:4\n"}, {}, {"fromtool"}},
      {"program under home", "~/bin/morloctl get f", {"fx\n:4\n"}, {}, {"fromhome"}},
      {"assignments before the command", "A=1 morloctl get ", {"x\n:4\n"}, {"get", ""}, {"x"}},
  };
  std::string script = WriteScript(Shell::Fish, "morloctl.fish");
  std::string driver = dir_.Write("driver.fish", "source $argv[1]; and complete -C $argv[2]\n");
  for (const FishCase& c : cases) {
    SCOPED_TRACE(c.name);
    // fish 3.1 has no --no-config (the home's configuration is empty anyway)
    // and gives -c no arguments: a script file takes them.
    Lines fish = GetParam() ? Lines{"fish"} : Lines{"fish", "--no-config"};
    fish.insert(fish.end(), {driver, script, c.line});
    auto result = Run(fish, c.answer);
    ASSERT_EQ(result.status, 0) << result.err;
    if (!c.args.empty()) {
      Lines args = {"__complete"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_THAT(LastArgs(), ElementsAreArray(args));
    }
    Lines offered;
    for (const std::string& line : Split(result.out, "\n")) {
      if (line.empty()) continue;
      // File names come with fish's own descriptions: keep the name.
      bool file = line.starts_with("q") || line.starts_with("sub");
      offered.push_back(file ? line.substr(0, line.find('\t')) : line);
    }
    EXPECT_THAT(offered, UnorderedElementsAreArray(c.offered)) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(DebianReleases, FishTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Debian11" : "Debian12"; });

// --- PowerShell -----------------------------------------------------

struct PwshCase {
  std::string name;
  std::string line;  // before the cursor
  Answer answer;
  Lines args;       // program arguments after __complete; empty: not checked
  Lines matches;    // "text<TAB>list item<TAB>tool tip", in order; "~" is the test's directory
  std::string completed;  // the line after Tab puts the first match in; empty: unchanged
  Lines ran;        // what the program gets when the completed line runs; empty: not run
};

class PwshShellTest : public ShellTest {
 protected:
  void SetUp() override {
    if (!PwshPath().empty()) return;
    // Set by scripts/test where the .NET SDK is: there, scripts/setup installs pwsh.
    const char* required = std::getenv("MORLO_REQUIRE_PWSH");
    if (required && std::string_view(required) == "1")
      FAIL() << "the .NET SDK is installed but pwsh is not (scripts/setup installs it)";
    GTEST_SKIP() << "no pwsh (PowerShell 7, from the .NET SDK) on PATH or in ~/.dotnet/tools";
  }
};

// The same cases with PowerShell's defaults and with the preferences that
// make a careless script fail: strict mode, errors that stop, and failing
// programs taken as errors.
class PwshTest : public PwshShellTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PwshTest, Cases) {
  std::vector<PwshCase> cases = {
      {"commands", "morloctl ", {"get\tDisplay one or many resources\nset-endpoint\tSet the current endpoint\n:4\n"},
       {""}, {"get\tget\tDisplay one or many resources", "set-endpoint\tset-endpoint\tSet the current endpoint"},
       "morloctl get", {}},
      {"flags", "morloctl get --n", {"--namespace\tthe namespace scope\n:4\n"}, {"get", "--n"},
       {"--namespace \t--namespace\tthe namespace scope"}, "morloctl get --namespace ", {}},
      {"flag value", "morloctl -n ", {"brova-app\tnorvek/brova\ndefault\n:4\n"}, {"-n", ""},
       {"brova-app\tbrova-app\tnorvek/brova", "default\tdefault\tdefault"}, "morloctl -n brova-app", {}},
      {"flag value alone", "morloctl get --namespace=de", {"default\ndev\nprod\n:4\n"}, {"get", "--namespace=de"},
       {"--namespace=default\t--namespace=default\t--namespace=default", "--namespace=dev\t--namespace=dev\t--namespace=dev"},
       "morloctl get --namespace=default", {}},
      {"endpoint names", "morloctl set-endpoint ", {"prod\tapi.morlo.example\nstaging\tstaging.morlo.example\n:4\n"},
       {"set-endpoint", ""}, {"prod\tprod\tapi.morlo.example", "staging\tstaging\tstaging.morlo.example"},
       "morloctl set-endpoint prod", {}},
      {"live candidates", "morloctl -n brova-app unregister g",
       {"gravelo-beta\tnorvek/brova main\nbrova-app/gravelo-beta\n:0\n"}, {"-n", "brova-app", "unregister", "g"},
       {"gravelo-beta \tgravelo-beta\tnorvek/brova main"}, "morloctl -n brova-app unregister gravelo-beta ",
       {"-n", "brova-app", "unregister", "gravelo-beta"}},
      {"spaces, quotes and dollars", "morloctl get ", {"my app\tshared\nit's $x\na \"b\" `c` \\d\n:4\n"}, {"get", ""},
       {"'my app'\tmy app\tshared", "'it''s $x'\tit's $x\tit's $x", "'a \"b\" `c` \\d'\ta \"b\" `c` \\d\ta \"b\" `c` \\d"},
       "morloctl get 'my app'", {"get", "my app"}},
      {"inside single quotes", "morloctl get 'it", {"it's $x\n:4\n"}, {"get", "it"}, {"'it''s $x' \tit's $x\tit's $x"},
       "morloctl get 'it''s $x' ", {"get", "it's $x"}},
      {"inside double quotes", "morloctl get \"a", {"a \"b\" $c\n:4\n"}, {"get", "a"},
       {"'a \"b\" $c' \ta \"b\" $c\ta \"b\" $c"}, "morloctl get 'a \"b\" $c' ", {"get", "a \"b\" $c"}},
      {"quoted and escaped words", "morloctl -n 'my ns' get \"x `\"y\" é my` a", {"my app\nmy apple\nother\n:4\n"},
       {"-n", "my ns", "get", "x \"y", "é", "my a"}, {"'my app'\tmy app\tmy app", "'my apple'\tmy apple\tmy apple"},
       "morloctl -n 'my ns' get \"x `\"y\" é 'my app'", {}},
      {"utf-8", "morloctl get c", {"café\n:4\n"}, {"get", "c"}, {"café \tcafé\tcafé"}, "morloctl get café ", {"get", "café"}},
      {"error", "morloctl get qn", {"qnx\n:1\n"}, {"get", "qn"}, {}, "", {}},
      {"no space", "morloctl get n", {"ns/\n:2\n"}, {}, {"ns/\tns/\tns/"}, "morloctl get ns/", {}},
      {"no file completion", "morloctl get qn", {"other\n:4\n"}, {}, {}, "", {}},
      {"no file completion, empty word", "morloctl get ", {":4\n"}, {"get", ""}, {}, "", {}},
      {"default with candidates", "morloctl get o", {"other\n:0\n"}, {}, {"other \tother\tother"}, "morloctl get other ", {}},
      {"default without candidates", "morloctl get q", {":0\n"}, {},
       {"./qdir\tqdir\t~/work/qdir", "./qfile.yaml\tqfile.yaml\t~/work/qfile.yaml", "./qnotes.txt\tqnotes.txt\t~/work/qnotes.txt"},
       "morloctl get ./qdir", {}},
      {"default, none matching", "morloctl get qn", {"other\n:0\n"}, {}, {"./qnotes.txt\tqnotes.txt\t~/work/qnotes.txt"},
       "morloctl get ./qnotes.txt", {}},
      {"file extensions", "morloctl get q", {"yaml\nyml\n:8\n"}, {}, {"qdir/\tqdir/\tqdir/", "qfile.yaml\tqfile.yaml\tqfile.yaml"},
       "morloctl get qdir/", {}},
      {"file names to quote", "morloctl get wild/", {"yaml\n:8\n"}, {},
       {"'wild/it''s $x.yaml'\twild/it's $x.yaml\twild/it's $x.yaml"}, "morloctl get 'wild/it''s $x.yaml'",
       {"get", "wild/it's $x.yaml"}},
      {"directories", "morloctl get q", {":16\n"}, {}, {"qdir/\tqdir/\tqdir/"}, "morloctl get qdir/", {}},
      {"subdirectories", "morloctl get s", {"qdir\n:16\n"}, {}, {"sub1/\tsub1/\tsub1/"}, "morloctl get sub1/", {}},
      {"failing program", "morloctl get qn", {"qnx\n:4\n", 1}, {}, {}, "", {}},
      {"no directive", "morloctl get qn", {"qnx\nqny\n"}, {}, {}, "", {}},
      {"program typed as a path", "bin/morloctl get f", {"fx\n:4\n"}, {}, {"fromtool \tfromtool\tfromtool"},
       "bin/morloctl get fromtool ", {}},
      {"program typed quoted", "& 'bin/morloctl' get f", {"fx\n:4\n"}, {}, {"fromtool \tfromtool\tfromtool"},
       "& 'bin/morloctl' get fromtool ", {}},
      {"program under home", "~/bin/morloctl get f", {"fx\n:4\n"}, {}, {"fromhome \tfromhome\tfromhome"},
       "~/bin/morloctl get fromhome ", {}},
      {"a later command of the line", "morloctl get x | morloctl ", {"get\tDisplay one or many resources\n:4\n"}, {""},
       {"get \tget\tDisplay one or many resources"}, "morloctl get x | morloctl get ", {}},
  };
  // Each offered alone and run as completed: the program gets it unchanged,
  // not split, expanded, globbed or splatted.
  const Lines alone = {"a b", "it's", "a\"b", "$HOME", "`x", "q*", "[q]dir", "~/q", "@x", "x,y", "a;b", "(x)", "{x}",
                       "a|b", "a&b", "<x>", "#x", "it’s “x”", "‘x‚", "-x y", "--namespace=my ns", "1kb", "café"};
  auto write = [&](size_t i, const std::string& line, const Answer& answer, bool run) {
    std::string at = "pwsh/" + std::to_string(i) + "/";
    dir_.Write(at + "line", line);
    dir_.Write(at + "answer", answer.text);
    dir_.Write(at + "status", std::to_string(answer.status));
    if (run) dir_.Write(at + "run", "");
  };
  for (size_t i = 0; i < cases.size(); ++i) write(i, cases[i].line, cases[i].answer, !cases[i].ran.empty());
  for (size_t i = 0; i < alone.size(); ++i) write(cases.size() + i, "morloctl get ", {alone[i] + "\n:4\n"}, true);
  dir_.Write("work/wild/it's $x.yaml", "");
  std::string script = WriteScript(Shell::PowerShell, "morloctl.ps1");
  auto result = Run({"pwsh", "-NoProfile", "-NonInteractive", "-File", SHELLS_TEST_DIR "/pwsh_driver.ps1", script,
                     dir_.path() + "/pwsh", GetParam() ? "1" : "0"},
                    Answer(""));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, IsEmpty());
  auto report = [&](size_t i) { return Join(Split(dir_.Read("pwsh/" + std::to_string(i) + "/report"), dir_.path()), "~"); };
  auto logged = [&](size_t i, const std::string& log) { return LastArgs("pwsh/" + std::to_string(i) + "/" + log); };
  for (size_t i = 0; i < cases.size(); ++i) {
    const PwshCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string text = report(i);
    if (!c.args.empty()) {
      Lines args = {"__complete"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_THAT(logged(i, "log"), ElementsAreArray(args));
    }
    EXPECT_THAT(Tagged(text, "match:"), ElementsAreArray(c.matches)) << text;
    EXPECT_THAT(Tagged(text, "line:"), ElementsAre(c.completed.empty() ? c.line : c.completed)) << text;
    // The exit status of the user's last command stays.
    EXPECT_THAT(Tagged(text, "exitcode:"), ElementsAre("42")) << text;
    if (!c.ran.empty()) {
      EXPECT_THAT(Tagged(text, "runfailed:"), IsEmpty());
      EXPECT_THAT(logged(i, "ran"), ElementsAreArray(c.ran)) << text;
    }
  }
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(alone[i]);
    std::string text = report(cases.size() + i);
    EXPECT_THAT(Tagged(text, "match:"), ElementsAre(::testing::HasSubstr("\t" + alone[i] + "\t"))) << text;
    EXPECT_THAT(Tagged(text, "runfailed:"), IsEmpty());
    EXPECT_THAT(logged(cases.size() + i, "ran"), ElementsAre("get", alone[i])) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Preferences, PwshTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Strict" : "Default"; });

// Loaded as the completion command's help says, from the generator's output.
TEST_F(PwshShellTest, HyphenatedProgramNameRegisters) {
  dir_.Write("work/tools/my-tool", "#!/bin/sh\nprintf 'my_tool\\n:4\\n'\n", 0755);
  std::string driver = dir_.Write("register.ps1",
                                  "param($Printer)\n"
                                  "& $Printer powershell my-tool | Out-String | Invoke-Expression\n"
                                  "(TabExpansion2 -inputScript 'tools/my-tool ' -cursorColumn 14).CompletionMatches |\n"
                                  "    ForEach-Object { 'match:' + $_.CompletionText }\n");
  auto result = Run({"pwsh", "-NoProfile", "-NonInteractive", "-File", driver, PRINT_SCRIPT}, Answer(""));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(Tagged(result.out, "match:"), ElementsAre("my_tool "));
}

// Without pwsh, the script's essentials checked as text.
TEST(PowerShellScript, RegistersNativeCompleterAndHandlesEveryDirective) {
  std::string script = Script(Shell::PowerShell);
  EXPECT_THAT(script, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'morloctl'"));
  EXPECT_THAT(script, HasSubstr("'__complete'"));
  EXPECT_THAT(script, HasSubstr("2>$null"));
  for (std::string bit : {"1", "2", "4", "8", "16"}) EXPECT_THAT(script, HasSubstr("-band " + bit + ")")) << bit;
  EXPECT_THAT(script, HasSubstr("CompletionResult"));
}

// --- program names ----------------------------------------------------

TEST(ScriptNames, HyphenatedProgramNameGivesValidIdentifiersAndQuotedCommand) {
  EXPECT_THAT(Script(Shell::Bash, "my-tool"), HasSubstr("__my_tool_complete"));
  EXPECT_THAT(Script(Shell::Bash, "my-tool"), HasSubstr("-- 'my-tool'"));
  EXPECT_THAT(Script(Shell::Zsh, "my-tool"), ::testing::StartsWith("#compdef my-tool\n"));
  EXPECT_THAT(Script(Shell::Zsh, "my-tool"), HasSubstr("compdef _my_tool 'my-tool'"));
  EXPECT_THAT(Script(Shell::Fish, "it's"), HasSubstr("complete -c 'it\\'s'"));
  EXPECT_THAT(Script(Shell::PowerShell, "it's"), HasSubstr("-CommandName 'it''s'"));
}

TEST_F(ShellTest, HyphenatedProgramNameRegistersInEachShell) {
  struct {
    std::string shell;
    Lines argv;  // the script's path goes last
  } checks[] = {
      {"bash", {"bash", "-c", "source \"$1\" && complete -p my-tool", "-"}},
      {"zsh", {"zsh", "-f", "-c", "autoload -U compinit && compinit -u -D && source $1 && print -r -- $_comps[my-tool]", "-"}},
      {"fish", {"fish", "--no-config", "-c", "source $argv[1]; and complete -c my-tool"}},
  };
  for (auto& check : checks) {
    SCOPED_TRACE(check.shell);
    // Printed by the generator program, as a user would save it.
    auto printed = Run({PRINT_SCRIPT, check.shell, "my-tool"}, Answer(""));
    ASSERT_EQ(printed.status, 0) << printed.err;
    check.argv.push_back(dir_.Write("my-tool." + check.shell, printed.out));
    auto result = Run(check.argv, Answer(""));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("my_tool"));
  }
}

}  // namespace
}  // namespace morlo::cli
