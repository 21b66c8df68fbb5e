// The Windows build's commands under wine against the sandbox's platform
// over TLS: get prints what the Linux build prints, byte for byte; deploy
// and edit through a Windows editor (a program, and a batch file as VS
// Code's code.cmd is) with the edit file below a TEMP with a space in it;
// delete with the name typed back as a Windows console sends it.

#include "windows.h"

namespace morlo::windows_test {
namespace {

const std::string kEditor = TEST_EDITOR;

// The tests' editor and its batch file, copied into a directory with a
// space in its name.
struct Editors {
  TempDir dir;
  std::string log = dir.path() + "/editor.log";
  std::string exe, cmd;
  Editors() {
    exe = dir.Write("my editors/editor.exe", Slurp(kEditor), 0755);
    std::string batch = Slurp(WINDOWS_TEST_SOURCE_DIR "/edit.cmd"), crlf;
    for (char c : batch) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cmd = dir.Write("my editors/edit.cmd", crlf, 0755);
  }
  // Replaces `from` in the edit file with `to` ("\n" in it a new line).
  Variables Change(const std::string& program, const std::string& from, const std::string& to,
                   bool crlf = false) const {
    Variables v = {{"EDITOR", WindowsPath(program)},
                   {"MORLO_EDITOR_LOG", WindowsPath(log)},
                   {"MORLO_EDIT_FROM", from},
                   {"MORLO_EDIT_TO", to}};
    if (crlf) v["MORLO_EDIT_CRLF"] = "1";
    return v;
  }
};

std::optional<pb::Deployment> FindDeployment(const testing::ApiStandin& api, const std::string& ns,
                                             const std::string& name) {
  for (const auto& d : api.Deployments())
    if (d.namespace_() == ns && d.name() == name) return d;
  return std::nullopt;
}

std::map<std::string, std::string> EnvOf(const pb::Deployment& d) {
  std::map<std::string, std::string> env;
  for (const auto& e : d.env()) env[e.name()] = e.value();
  return env;
}

TEST(WindowsGet, PrintsWhatTheLinuxBuildPrints) {
  REQUIRE_WINDOWS_BUILD();
  Platform p;
  WindowsUser windows;
  LinuxUser linux;
  p.Welcome(windows);
  p.Welcome(linux);
  for (const Lines& line : {Lines{"get", "apps"}, Lines{"get", "deploy"}, Lines{"get", "apps", "-o", "json"},
                            Lines{"get", "deploy", "-o", "json"}, Lines{"get", "apps", "-o", "yaml"},
                            Lines{"-n", "brova-prod", "get", "deploy", "gravelo", "-o", "yaml"},
                            Lines{"get", "deploy", "nowhere/nothing"}}) {
    std::string shown = ::testing::PrintToString(line);
    auto w = windows.Run(Concat(Platform::Login(), line));
    auto l = linux.Run(Concat(Platform::Login(), line));
    EXPECT_EQ(w.out, l.out) << shown;
    EXPECT_EQ(w.err, l.err) << shown;
    EXPECT_EQ(w.status, l.status) << shown;
    if (line.size() == 2) {
      EXPECT_THAT(w.out, HasSubstr("/static ")) << shown;
    }
  }
  EXPECT_THAT(windows.Run(Concat(Platform::Login(), {"get", "apps", "-o", "yaml"})).out,
              HasSubstr("kind: Application"));
}

// The editor changes the deployment's environment; the result is the
// Linux build's on a platform of its own.
TEST(WindowsDeploy, DeploysWhatTheEditorSaved) {
  REQUIRE_WINDOWS_BUILD();
  Editors editors;
  Platform p, q;
  WindowsUser windows;
  LinuxUser linux;
  p.Welcome(windows);
  q.Welcome(linux);
  Lines deploy = Concat(Platform::Login(), {"deploy", "brova-app/gravelo", "kelt-prod/gravelo", "-u", "Stable"});
  auto w = windows.Run(deploy, "", editors.Change(editors.exe, "env: []", "env:\\n- name: DEPLOYED_FROM\\n  value: windows"));
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  auto d = FindDeployment(p.api, "kelt-prod", "gravelo");
  ASSERT_TRUE(d) << w.out;
  EXPECT_EQ(EnvOf(*d), (std::map<std::string, std::string>{{"DEPLOYED_FROM", "windows"}}));
  EXPECT_EQ(d->app_namespace() + "/" + d->app_name(), "brova-app/gravelo");

  TempDir bin;
  std::string sed = bin.Write("editor", "#!/bin/sh\nexec sed -i 's/^env: \\[\\]$/env:\\n- name: DEPLOYED_FROM\\n  value: windows/' \"$1\"\n", 0755);
  linux.env["EDITOR"] = sed;
  auto l = linux.Run(deploy);
  EXPECT_EQ(w.out, l.out);
  EXPECT_EQ(w.err, l.err);
  auto ld = FindDeployment(q.api, "kelt-prod", "gravelo");
  ASSERT_TRUE(ld);
  EXPECT_EQ(ld->SerializeAsString(), d->SerializeAsString());
}

// The name is typed back in a Windows console: the line ends in CR LF.
TEST(WindowsDelete, TakesTheNameTypedBackWithACarriageReturn) {
  REQUIRE_WINDOWS_BUILD();
  const std::string prompt =
      "This action cannot be undone. This will permanently delete the kelt-prod/static deployment along with all "
      "of its associated resources.\nPlease type kelt-prod/static to confirm.\n\n";
  struct Case {
    std::string typed;
    bool deleted;
    std::string err;
  };
  for (const Case& c : {Case{"kelt-prod/static\r\n", true, ""},
                        Case{"kelt-prod/static\n", true, ""},
                        Case{"kelt-prod/statix\r\n", false, "input did not match expected string\n"},
                        Case{"kelt-prod/static\r\r\n", false, "input did not match expected string\n"},
                        Case{"", false, ""}}) {
    std::string shown = ::testing::PrintToString(c.typed);
    Platform p;
    WindowsUser windows;
    p.Welcome(windows);
    auto r = windows.Run(Concat(Platform::Login(), {"delete", "kelt-prod/static"}), c.typed);
    EXPECT_EQ(r.out, prompt) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << shown;
    EXPECT_EQ(!FindDeployment(p.api, "kelt-prod", "static"), c.deleted) << shown;
  }
}

struct EditCase {
  std::string name;
  bool batch;  // the editor is edit.cmd, which runs editor.exe
  bool crlf;   // the editor saves with CR LF line ends
  friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

class WindowsEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(WindowsEdit, SavesWhatTheEditorChanged) {
  REQUIRE_WINDOWS_BUILD();
  Editors editors;
  Platform p;
  WindowsUser windows;
  p.Welcome(windows);
  // TEMP and TMP with a space in them, as a user named so has.
  std::string temp = windows.temp.path() + "/Temp Dir";
  fs::create_directories(temp);
  windows.env["TEMP"] = windows.env["TMP"] = WindowsPath(temp);

  auto r = windows.Run(Concat(Platform::Login(), {"edit", "kelt-prod/static"}), "",
                       editors.Change(GetParam().batch ? editors.cmd : editors.exe, "env: []",
                                      "env:\\n- name: EDITED_WITH\\n  value: " + GetParam().name, GetParam().crlf));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto d = FindDeployment(p.api, "kelt-prod", "static");
  ASSERT_TRUE(d);
  EXPECT_EQ(EnvOf(*d), (std::map<std::string, std::string>{{"EDITED_WITH", GetParam().name}}));

  // The editor had the edit file below TEMP, by its whole path; the batch
  // file had it too, and handed it on whole. Nothing is left there.
  std::string log = Slurp(editors.log);
  std::vector<std::string> paths;
  for (const auto& line : Split(log, "\n"))
    if (!line.empty()) paths.push_back(std::string(TrimRight(line, "\r")));
  ASSERT_EQ(paths.size(), GetParam().batch ? 2u : 1u) << log;
  EXPECT_TRUE(paths[0].starts_with(WindowsPath(temp) + "\\")) << paths[0];
  if (GetParam().batch) {
    EXPECT_EQ(paths[1], paths[0]);
  }
  EXPECT_TRUE(fs::is_empty(temp)) << "the edit file is left in " << temp;
}

INSTANTIATE_TEST_SUITE_P(Editors, WindowsEdit,
                         ::testing::Values(EditCase{"Program", false, false}, EditCase{"Batch", true, false},
                                           EditCase{"ProgramSavingCRLF", false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morlo::windows_test
