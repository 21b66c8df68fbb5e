// The shipped binary's whole command tree, walked: every command with
// --help, a completion request at each argument position and after each flag
// that takes a value, the completion scripts, version and a few bad lines.
// The tree is read from the binary's own help, so a new command is walked
// too. The release link sets the RPC and TLS libraries up late, and only the
// binary shows a path that reaches them first: none may end by a signal.
// The cross-built arm64 binary is walked too, under emulation.

#include <set>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "base/strings.h"
#include "testing/command_tree.h"
#include "testing/process.h"

namespace morlo {
namespace {

using testing::CommandInfo;
using testing::kRefusingEndpoint;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempDir;
using Words = std::vector<std::string>;

// A home with an endpoint whose server refuses, and every outside address on
// the loopback, so the paths that dial, log in and update run to their errors.
struct Setting {
  std::string name;
  std::string config;  // empty: no configuration file
  Words extra;         // words added to every line
  // What runs the binary: the build machine's, or the cross-built arm64 one
  // under emulation (the last word empty when this run was given none).
  Words program = {MORLOCTL_BINARY};
};

const Words kArm64 = {"/usr/bin/qemu-aarch64-static", ARM64_BINARY};

class Walk {
 public:
  explicit Walk(const Setting& setting) : setting_(setting) {
    if (setting.config.empty()) return;
    EXPECT_TRUE(MkdirAll(home_.path() + "/.morloctl", 0700));
    EXPECT_TRUE(WriteFileAtomic(home_.path() + "/.morloctl/config", setting.config));
  }

  ProcessResult Run(Words args) {
    ProcessOptions o;
    o.argv = setting_.program;
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", home_.path()},
             {"MORLOCTL_IDP_URL", "https://127.0.0.1:1"},
             {"MORLOCTL_UPDATE_SCHEMA_URL", "https://127.0.0.1:1/"},
             {"MORLOCTL_DOWNLOAD_URL", "https://127.0.0.1:1"},
             {"EDITOR", "false"},
             {"BROWSER", std::nullopt},
             {"DISPLAY", std::nullopt}};
    o.timeoutSeconds = 60;
    ProcessResult r = RunProcess(o);
    ++runs_;
    std::string line = Join(args, " ");
    EXPECT_LT(r.status, 128) << setting_.name << ": morloctl " << line << " ended by signal " << r.status - 128
                             << "\n" << r.err;
    return r;
  }

  // The command and its subcommands, from the help each prints.
  std::vector<CommandInfo> Tree() {
    return testing::ReadCommandTree([this](const Words& line) {
      ProcessResult help = Run(line);
      EXPECT_EQ(help.status, 0) << Join(line, " ") << "\n" << help.err;
      return help;
    });
  }

  void Complete(const Words& path, Words rest) {
    Words line = {"__complete"};
    line.insert(line.end(), path.begin(), path.end());
    line.insert(line.end(), setting_.extra.begin(), setting_.extra.end());
    line.insert(line.end(), rest.begin(), rest.end());
    Run(line);
#ifndef MORLO_SANITIZE
    // The same request without descriptions; under the sanitizers, where
    // each start costs half a second, the one request does.
    line[0] = "__completeNoDesc";
    Run(line);
#endif
  }

  int runs() const { return runs_; }

 private:
  TempDir home_;
  Setting setting_;
  int runs_ = 0;
};

class CommandTree : public ::testing::TestWithParam<Setting> {};

TEST_P(CommandTree, NoLineEndsBySignal) {
  if (GetParam().program.back().empty()) GTEST_SKIP() << "no arm64 build given: configure with -DMORLO_ARM64_BINARY=PATH";
#ifdef MORLO_SANITIZE
  // A start under the sanitizers costs half a second: they walk the setting
  // that reaches the most code (dial and login); the release builds walk all.
  if (GetParam().name != "RefusingServer") GTEST_SKIP() << "walked by the release builds";
#endif
  Walk walk(GetParam());
  std::vector<CommandInfo> tree = walk.Tree();
  std::set<std::string> names;
  for (const auto& c : tree) names.insert(Join(c.path, " "));
  // The walk found the tree, not just the root.
  for (const char* expected : {"get", "deploy", "edit", "version update", "completion", "set-endpoint"})
    EXPECT_TRUE(names.contains(expected)) << expected << " not found in the help";

  for (const auto& c : tree) {
    Words line = c.path;
    line.insert(line.end(), GetParam().extra.begin(), GetParam().extra.end());
    // Arguments at each position, the flag names, each flag's value.
    walk.Complete(c.path, {""});
    walk.Complete(c.path, {"a"});
    walk.Complete(c.path, {"a", ""});
    walk.Complete(c.path, {"a", "b", ""});
    walk.Complete(c.path, {"-"});
    walk.Complete(c.path, {"--"});
    for (const auto& flag : c.valueFlags) {
      walk.Complete(c.path, {flag, ""});
      walk.Complete(c.path, {flag + "=x"});
      walk.Complete(c.path, {"a", flag, ""});
    }
    // Bad lines: an unknown flag, a flag missing its value.
    Words bad = line;
    bad.push_back("--no-such-flag");
    EXPECT_EQ(walk.Run(bad).status, 1) << Join(bad, " ");
    if (!c.valueFlags.empty()) {
      bad = line;
      bad.push_back(c.valueFlags.front());
      walk.Run(bad);
    }
  }
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    ProcessResult r = walk.Run({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell << "\n" << r.err;
    EXPECT_FALSE(r.out.empty()) << shell;
  }
  for (Words line : {Words{"version"}, Words{}, Words{"help"}, Words{"help", "deploy"}, Words{"no-such-command"},
                     Words{"get-endpoint"}, Words{"set-endpoint", "nowhere"}, Words{"completion", "tcsh"}})
    walk.Run(line);
  EXPECT_GT(walk.runs(), 200);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CommandTree,
    ::testing::Values(Setting{"NoConfiguration", "", {}},
                      // The API paths: a dial to a refusing server and a
                      // service-account login at a refusing provider.
                      Setting{"RefusingServer", kRefusingEndpoint, {"--username", "ci", "--password", "secret"}},
                      Setting{"RefusingServerInsecure", kRefusingEndpoint,
                              {"--insecure", "--username", "ci", "--password", "secret"}},
                      // The arm64 build under emulation, with and without
                      // the API paths.
                      Setting{"Arm64NoConfiguration", "", {}, kArm64},
                      Setting{"Arm64RefusingServer", kRefusingEndpoint, {"--username", "ci", "--password", "secret"},
                              kArm64}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morlo
