// The editor module on Windows: a program and a batch file as the editor,
// found by name through PATH and PATHEXT, the system's temporary directory
// and names beyond the ANSI code page.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "editor/editor_process.h"
#include "platform/files.h"
#include "platform/windows/wide.h"
#include "testing/process.h"
#include "testing/windows_helper.h"

namespace morlo {
namespace {

using client::editText;
using testing::HelperRun;
using testing::TempDir;
using testing::WindowsHelper;

bool IsEmpty(const std::string& dir) { return std::filesystem::is_empty(std::filesystem::path(windows::Widen(dir))); }

TEST(WindowsEditText, TextComesBackAsTheEditorLeftIt) {
  TempDir tmp;
  const std::string dir = tmp.path() + "\\J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac";
  ASSERT_TRUE(MkdirAll(dir, 0700));
  HelperRun run("edit");
  std::istringstream in;
  std::ostringstream out, err;
  auto text = editText("first\n", {WindowsHelper(), dir, ""}, {in, out, err});
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(*text, "first\nedited\n");
  auto lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(dir + "\\morloctl-")) << lines[0];
  EXPECT_TRUE(IsEmpty(dir));
}

// VS Code's installer puts code.cmd on PATH: EDITOR=code finds it.
TEST(WindowsEditText, BatchFileFoundOnThePath) {
  TempDir tmp, scripts;
  scripts.Write("Microsoft VS Code\\bin\\code.cmd", "@echo off\r\necho edited by code>>%1\r\n");
  std::string bin = scripts.path() + "\\Microsoft VS Code\\bin";
  std::istringstream in;
  std::ostringstream out, err;
  auto text = editText("first\n", {"code", tmp.path(), "C:\\none;" + bin, ".COM;.EXE;.BAT;.CMD"}, {in, out, err});
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(*text, "first\nedited by code\r\n");
  EXPECT_TRUE(IsEmpty(tmp.path()));
}

TEST(WindowsEditText, DefaultsAndFailures) {
  TempDir tmp;
  std::istringstream in;
  std::ostringstream out, err;
  {
    // No temporary directory given: the system's, from TMP.
    testing::ScopedEnv systemTmp("TMP", tmp.path());
    HelperRun run("edit");
    ASSERT_TRUE(editText("x", {WindowsHelper(), "", ""}, {in, out, err}));
    auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(tmp.path() + "\\morloctl-")) << lines[0];
  }
  auto r = editText("x", {"", "", "C:\\none"}, {in, out, err});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "editor binary not found: exec: \"editor\": executable file not found in %PATH%\n"
            "Please set EDITOR environment variable to your editor command");
  {
    HelperRun run("exit");
    r = editText("x", {WindowsHelper(), tmp.path(), ""}, {in, out, err});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "exit status 3");
  }
  {
    // A missing temporary directory fails before the editor runs.
    HelperRun run("edit");
    r = editText("x", {WindowsHelper(), tmp.path() + "\\none", ""}, {in, out, err});
    ASSERT_FALSE(r);
    std::string prefix = "open " + tmp.path() + "\\none\\morloctl-";
    EXPECT_TRUE(r.error().What().starts_with(prefix)) << r.error().What();
    EXPECT_TRUE(r.error().What().ends_with(": no such file or directory")) << r.error().What();
    EXPECT_EQ(run.Lines(), std::vector<std::string>{});
  }
  EXPECT_TRUE(IsEmpty(tmp.path()));
}

}  // namespace
}  // namespace morlo
