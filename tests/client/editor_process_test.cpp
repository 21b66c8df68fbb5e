// The editor module on its own: settings handed in rather than read from
// the environment, small shell scripts as the editor.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/editor_process.h"
#include "testing/process.h"

namespace morlo {
namespace {

using client::EditorSettings;
using client::editText;
using testing::TempDir;

TEST(Editor, TextComesBackAsTheEditorLeftIt) {
  TempDir tmp, scripts;
  std::string editor = scripts.Write("ed.sh", "#!/bin/sh\nprintf 'added\\n' >> \"$1\"\n", 0755);
  std::istringstream in;
  std::ostringstream out, err;
  auto text = editText("first\n", {editor, tmp.path(), ""}, {in, out, err});
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(*text, "first\nadded\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// The editor takes over the terminal: what the command wrote before must
// be out first, through the command's own streams.
TEST(Editor, StreamsAreFlushedBeforeTheEditorRuns) {
  TempDir tmp, scripts;
  std::string editor = scripts.Write("ed.sh", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && cat out err > seen\n", 0755);
  std::istringstream in;
  std::ofstream out(scripts.path() + "/out"), err(scripts.path() + "/err");
  out << "printed before\n";
  err << "warned before\n";
  auto text = editText("x", {editor, tmp.path(), ""}, {in, out, err});
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(scripts.Read("seen"), "printed before\nwarned before\n");
}

TEST(Editor, EmptySettingsMeanTheDefaults) {
  TempDir scripts;
  std::string seen = scripts.path() + "/seen";
  std::string editor = scripts.Write("ed.sh", "#!/bin/sh\necho \"$1\" > '" + seen + "'\n", 0755);
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_TRUE(editText("x", {editor, "", ""}, {in, out, err}));
  EXPECT_TRUE(scripts.Read("seen").starts_with("/tmp/morloctl-")) << scripts.Read("seen");

  auto r = editText("x", {"", "", "/nonexistent"}, {in, out, err});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "editor binary not found: exec: \"editor\": executable file not found in $PATH\n"
            "Please set EDITOR environment variable to your editor command");
}

TEST(Editor, AMissingTemporaryDirectoryFailsBeforeTheEditorRuns) {
  TempDir scripts;
  std::string ran = scripts.path() + "/ran";
  std::string editor = scripts.Write("ed.sh", "#!/bin/sh\ntouch '" + ran + "'\n", 0755);
  std::istringstream in;
  std::ostringstream out, err;
  auto r = editText("x", {editor, scripts.path() + "/none", ""}, {in, out, err});
  ASSERT_FALSE(r);
  std::string prefix = "open " + scripts.path() + "/none/morloctl-";
  EXPECT_TRUE(r.error().What().starts_with(prefix)) << r.error().What();
  EXPECT_TRUE(r.error().What().ends_with(": no such file or directory")) << r.error().What();
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace morlo
