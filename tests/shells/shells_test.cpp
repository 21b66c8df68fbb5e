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
    };
    return testing::RunProcess(options);
  }

  // Arguments of the program's last run.
  Lines LastArgs() {
    std::string log = dir_.Read("log");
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

// --- PowerShell (no pwsh here: the script is checked as text) ----------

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
