// The run's Environment and the PATH lookup.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sstream>

#include "base/env.h"
#include "base/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "base/iostreams.h"
#include "record/json_text.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "testing/process.h"

namespace morlo {
namespace {

TEST(Env, LookPathSkipsEmptyAndRelativeEntries) {
  if (kPathListSeparator != ':') GTEST_SKIP() << "POSIX only: a PATH split at colons, execute bits";
  testing::TempDir dir;
  std::string tool = dir.Write("bin/tool", "#!/bin/sh\n", 0755);
  dir.Write("bin/plain", "not executable", 0644);
  dir.Write("tool", "#!/bin/sh\n", 0755);  // in the working directory
  std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    std::string path, file, found;
  } cases[] = {
      {"::bin:" + dir.path() + "/bin", "tool", tool},
      {":.:bin", "tool", ""},
      {dir.path() + "/bin", "plain", ""},
      {dir.path() + "/bin", "tool --wait", ""},  // one program name, no arguments split off
      {dir.path() + "/bin", "", ""},
      {"", "./tool", "./tool"},  // a name with a slash is taken as it stands
  };
  for (const auto& c : cases) {
    auto r = LookPath(c.file, c.path);
    EXPECT_EQ(r.value_or(""), c.found) << c.path << " " << c.file;
    if (!r && c.file == "plain") {
      EXPECT_EQ(r.error().What(), "exec: \"plain\": executable file not found in $PATH");
    }
  }
  std::filesystem::current_path(oldCwd);
}

TEST(Env, HandedInVariablesOnly) {
  Environment env = Environment::Of({{kHomeVariable, "/home/tester"}, {"EMPTY", ""}});
  EXPECT_EQ(env.Get(kHomeVariable), "/home/tester");
  EXPECT_EQ(env.Get("PATH"), "");  // nothing of the process shows through
  EXPECT_EQ(env.HomeDir().value_or(""), "/home/tester");
  EXPECT_EQ(Environment::Of({{kHomeVariable, ""}}).HomeDir().error().What(),
            std::string(kHomeVariableShown) + " is not defined");
}

}  // namespace
}  // namespace morlo
