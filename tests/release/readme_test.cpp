// The README's usage examples, taken from README.md itself, run as shown with
// the built program against the sandbox platform, after the setup the README
// gives; in a network namespace of their own, where only the loopback is up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/env.h"
#include "platform/files.h"
#include "base/strings.h"
#include "testing/process.h"

namespace morlo {
namespace {

using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// The Usage section's two code blocks: the examples, and the sandbox setup.
struct Usage {
  Lines examples;
  std::string setup;
};

Usage ReadUsage() {
  auto readme = ReadFile(MORLO_SOURCE_DIR "/README.md");
  EXPECT_TRUE(readme);
  Usage usage;
  if (!readme) return usage;
  std::string text = *readme;
  auto start = text.find("\n## Usage\n");
  auto end = text.find("\n## ", start + 1);
  EXPECT_NE(start, std::string::npos);
  std::string section = text.substr(start, end - start);
  std::string block;  // the fence of the block read, empty outside one
  for (const std::string& line : Split(section, "\n")) {
    if (line.starts_with("```")) {
      block = block.empty() ? (line.size() > 3 ? line : "```plain") : "";
      continue;
    }
    if (block == "```sh") usage.setup += line + "\n";
    // "morloctl [command] [flags]" is the use line, not an example.
    if (block == "```plain" && line.starts_with("morloctl ") && !line.starts_with("morloctl [")) {
      std::string example = line.substr(0, line.find("  #"));
      usage.examples.push_back(std::string(TrimRight(example, " ")));
    }
  }
  return usage;
}

TEST(Readme, UsageExamplesRunAgainstTheSandbox) {
  Usage usage = ReadUsage();
  ASSERT_GE(usage.examples.size(), 8u);
  ASSERT_THAT(usage.setup, HasSubstr("sandbox.env"));

  // Started as the README says; its first line of output comes after it has
  // written its environment.
  std::string script =
      "set -e\n"
      "ip link set lo up\n"
      "mkfifo sandbox.out\n"
      "\"$1\" --env-file sandbox.env >sandbox.out 2>sandbox.err &\n"
      "trap 'kill $!' EXIT\n"
      "exec 3<sandbox.out\n"
      "read -r started <&3\n"
      "set +e\n" +
      usage.setup;
  std::string typedBack;
  for (const std::string& example : usage.examples) {
    script += "echo '>>> " + example + "'\n" + example + "\necho \"<<< $?\"\n";
    if (example.starts_with("morloctl delete ")) typedBack = example.substr(16) + "\n";
  }
  EXPECT_FALSE(typedBack.empty());

  testing::TempDir dir;
  testing::ProcessOptions options;
  options.argv = {LookPath("unshare", Environment::Process().Get("PATH")).value_or("unshare"), "-n", "sh", "-c", script, "-", SANDBOX_BINARY};
  options.cwd = dir.path();
  options.stdinData = typedBack;
  options.timeoutSeconds = 120;
  options.env = {{"PATH", std::string(MORLO_BUILD_DIR "/src:/usr/sbin:/usr/bin:/sbin:/bin")},
                 {"HOME", dir.path() + "/home"},
                 {"XDG_CONFIG_HOME", std::nullopt},
                 {"SSL_CERT_DIR", std::nullopt},
                 {"EDITOR", "true"},  // saves the document unchanged
                 {"LC_ALL", "C.UTF-8"}};
  auto run = testing::RunProcess(options);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  // Each example ends with status 0, and a few show what they did.
  std::string output;
  for (const std::string& line : Split(run.out, "\n")) {
    if (line.starts_with(">>> ")) output = line.substr(4);
    if (line.starts_with("<<< ")) {
      EXPECT_EQ(line, "<<< 0") << output << "\n" << run.out;
    }
  }
  // A command missing a part would say so and end with status 0 too.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("ust specify"))) << run.out;
  EXPECT_THAT(run.out, HasSubstr("gravelo-beta"));        // get apps
  EXPECT_THAT(run.out, HasSubstr("namespace: brova-prod"));  // get deploy -o yaml
  EXPECT_THAT(run.out, HasSubstr("Please type kelt-prod/gravelo to confirm."));
  EXPECT_THAT(run.out, HasSubstr("morloctl get [resource type] (resource name) [flags]"));  // help get
}

// A paragraph that ends with a colon introduces what follows it: a code
// block, a table or a list, never a paragraph of its own.
TEST(Readme, EveryColonIntroducesWhatFollows) {
  auto readme = ReadFile(MORLO_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme);
  Lines lines = Split(*readme, "\n");
  bool code = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].starts_with("```")) code = !code;
    if (code || !lines[i].ends_with(":") || !lines[i + 1].empty()) continue;
    size_t next = i + 1;
    while (next < lines.size() && lines[next].empty()) ++next;
    std::string after = next < lines.size() ? lines[next] : "";
    EXPECT_TRUE(after.starts_with("```") || after.starts_with("|") || after.starts_with("- "))
        << "line " << i + 1 << " ends with a colon, then a paragraph: " << lines[i] << "\n" << after;
  }
}

}  // namespace
}  // namespace morlo
