// Each Windows build's whole command tree, walked under wine as the Linux
// release binary's is: every command with --help, a completion request at
// each argument position and after each flag that takes a value, the
// completion scripts, version and a few bad lines, with an endpoint whose
// server refuses and a service-account login at a refusing provider, so
// that the dial and login paths run to their errors. The tree is read from
// the program's own help. No line may end other than with status 0 or 1:
// a Windows program's crash ends it with an exception code.

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "testing/command_tree.h"
#include "windows.h"

namespace morlo::windows_test {
namespace {

using testing::CommandInfo;
using testing::kRefusingEndpoint;

const Lines kLogin = {"--username", "ci", "--password", "secret"};

class Walk {
 public:
  explicit Walk(const WindowsBuild& build) : user_(build) {
    user_.Configure(kRefusingEndpoint);
    user_.env["EDITOR"] = WindowsPath(TEST_EDITOR);
  }

  ProcessResult Run(const Lines& args) {
    ProcessResult r = user_.Run(args);
    ++runs_;
    EXPECT_TRUE(r.status == 0 || r.status == 1)
        << "morloctl " << Join(args, " ") << " ended with status " << r.status << "\n" << r.err;
    return r;
  }

  // Runs the lines on a few threads: each start of a program costs a
  // tenth of a second under wine.
  std::vector<ProcessResult> RunAll(const std::vector<Lines>& lines) {
    std::vector<ProcessResult> results(lines.size());
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < lines.size();) {
          ProcessResult r = user_.Run(lines[i]);
          std::lock_guard lock(mu);
          results[i] = std::move(r);
        }
      });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < lines.size(); ++i) {
      ++runs_;
      EXPECT_TRUE(results[i].status == 0 || results[i].status == 1)
          << "morloctl " << Join(lines[i], " ") << " ended with status " << results[i].status << "\n"
          << results[i].err;
    }
    return results;
  }

  // The command and its subcommands, from the help each prints.
  std::vector<CommandInfo> Tree() {
    return testing::ReadCommandTree([this](const Lines& line) {
      ProcessResult help = Run(line);
      EXPECT_EQ(help.status, 0) << Join(line, " ") << "\n" << help.err;
      return help;
    });
  }

  int runs() const { return runs_; }

 private:
  WindowsUser user_;
  int runs_ = 0;
};

class WindowsCommandTree : public EachBuild {};

TEST_P(WindowsCommandTree, NoLineEndsOtherThanWithStatus0Or1) {
  REQUIRE_BUILD(GetParam());
  Walk walk(GetParam());
  std::vector<CommandInfo> tree = walk.Tree();
  std::set<std::string> names;
  for (const auto& c : tree) names.insert(Join(c.path, " "));
  for (const char* expected : {"get", "deploy", "edit", "version update", "completion", "set-endpoint"})
    EXPECT_TRUE(names.contains(expected)) << expected << " not found in the help";

  std::vector<Lines> lines;
  std::vector<Lines> badFlags;
  for (const auto& c : tree) {
    std::vector<Lines> rests = {{""}, {"a"}, {"a", ""}, {"a", "b", ""}, {"-"}, {"--"}};
    for (const auto& flag : c.valueFlags) {
      rests.push_back({flag, ""});
      rests.push_back({flag + "=x"});
      rests.push_back({"a", flag, ""});
    }
    for (const auto& rest : rests)
      for (const char* complete : {"__complete", "__completeNoDesc"})
        lines.push_back(Concat(Concat(Concat({complete}, c.path), kLogin), rest));
    // Bad lines: an unknown flag, a flag missing its value.
    badFlags.push_back(Concat(Concat(c.path, kLogin), {"--no-such-flag"}));
    if (!c.valueFlags.empty()) lines.push_back(Concat(Concat(c.path, kLogin), {c.valueFlags.front()}));
  }
  for (Lines line : {Lines{"version"}, Lines{}, Lines{"help"}, Lines{"help", "deploy"}, Lines{"no-such-command"},
                     Lines{"get-endpoint"}, Lines{"set-endpoint", "nowhere"}, Lines{"completion", "tcsh"}})
    lines.push_back(line);
  walk.RunAll(lines);
  auto bad = walk.RunAll(badFlags);
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(bad[i].status, 1) << Join(badFlags[i], " ");
    EXPECT_THAT(bad[i].err, HasSubstr("unknown flag: --no-such-flag")) << Join(badFlags[i], " ");
  }
  std::vector<Lines> scripts = {{"completion", "bash"}, {"completion", "zsh"}, {"completion", "fish"},
                                {"completion", "powershell"}};
  auto printed = walk.RunAll(scripts);
  for (size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(printed[i].status, 0) << scripts[i][1] << "\n" << printed[i].err;
    EXPECT_FALSE(printed[i].out.empty()) << scripts[i][1];
  }
  EXPECT_GT(walk.runs(), 200);
}

INSTANTIATE_FOR_EACH_BUILD(WindowsCommandTree);

}  // namespace
}  // namespace morlo::windows_test
