// The Windows builds' commands under wine against the sandbox's platform
// over TLS: get prints what the Linux build prints, byte for byte, and
// delete takes the name typed back as a Windows console sends it, for each
// build; for the x86-64 one also deploy and edit through a Windows editor
// (a program, and a batch file as VS Code's code.cmd is) with the edit file
// below a TEMP with a space in it.

#include <limits>

#include "resources/resources.h"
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

// Records whose numbers sit at the limits of 32 and 64 bits: the
// protobuf's enum (an int32) past its named values, build numbers in the
// image tags, and in the documents int32 and int64 fields, quantities,
// times past 2038, 2106 and 3000 and before 1970, and numbers carried as
// they came (up to 2^64 and beyond, and doubles at their ends). "limits" prints; each of the
// other namespaces holds one number a field cannot take.
const char* const kLimitsDocument = R"(kind: Deployment
metadata:
  name: NAME
  namespace: limits
  creationTimestamp: "CREATED"
  deletionTimestamp: "2106-02-07T06:28:16Z"
  deletionGracePeriodSeconds: -9223372036854775808
  generation: 9223372036854775807
  resourceVersion: "18446744073709551615"
  uid: 4294967296
  managedFields:
  - manager: limits
    operation: Update
    time: "9999-12-31T23:59:59Z"
    fieldsType: FieldsV1
    fieldsV1:
      f:int64: 9223372036854775807
      f:uint64: 18446744073709551615
      f:past-uint64: 18446744073709551616
      f:int64-min: -9223372036854775808
      f:below-int64: -9223372036854775809
      f:two31: [2147483647, 2147483648, -2147483648, -2147483649]
      f:two32: [4294967295, 4294967296, -4294967296]
      f:two53: [9007199254740992, 9007199254740993, 9007199254740993.0]
      f:doubles: [1.7976931348623157e308, 2.2250738585072014e-308, 5e-324, 4294967296.5, 3362789052716006e20]
spec:
  image: registry.morlo.example/limits:ffffffff-BUILD
  replicas: 2147483647
  livenessProbe:
    httpGet:
      path: /
      port: 2147483647
    initialDelaySeconds: 2147483647
    timeoutSeconds: -2147483648
    periodSeconds: 2147483647.0
    terminationGracePeriodSeconds: 9223372036854775807
  tolerations:
  - key: far
    tolerationSeconds: -9223372036854775808
  - key: near
    tolerationSeconds: 4294967296
  ingress:
  - name: web
    subdomain: limits
    http:
    - path: /
      port: -2147483648
  resources:
    limits:
      memory: 8Ei
      cpu: "9223372036854775807"
      ephemeral-storage: "18446744073709551616"
      hugepages-2Mi: 4Gi
    requests:
      memory: 4294967296Ki
      cpu: 2147483648m
      storage: "4294967296"
      nano: 1n
      below-nano: "0.0000000001"
      exponent: 9e18
      past-int64: 9223372036854775808e9
  prometheus:
    port: 2147483647
  initializeFrom:
    kind: Application
    namespace: limits
    name: limits
status: {}
)";

struct LimitsRecord {
  std::string ns, name, build, created;
  int strategy;
  std::string from, to;  // the document with this changed
};

// The limits' records: those that print, or (over) those that cannot.
void AddLimits(testing::ApiStandin& api, bool over) {
  const std::string apiVersion = resources::v1alpha2::ApiVersion(Environment::Process());
  for (const char* name : {"limits", "limits-int32", "limits-int64", "limits-float"}) {
    if (over) break;
    pb::Namespace n;
    n.set_name(name);
    n.set_org_id("18446744073709551615");
    n.set_level("prod");
    n.set_resource(std::string("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: ") + name +
                   "\n  creationTimestamp: \"2038-01-19T03:14:07Z\"\n  generation: -9223372036854775808\n"
                   "status:\n  phase: Active\n");
    api.AddNamespace(n);
  }
  for (const char* build : {"18446744073709551615", "9223372036854775808", "4294967296", "2147483648"}) {
    if (over) break;
    pb::Application a;
    a.set_namespace_("limits");
    a.set_name(std::string("build-") + build);
    a.set_repository("norvek/limits");
    a.set_branch("main");
    a.set_type(static_cast<pb::Application::AppType>(std::numeric_limits<int32_t>::min()));
    a.set_image(std::string("registry.morlo.example/limits:ffffffff-") + build);
    a.set_resource("apiVersion: " + apiVersion + "\nkind: Application\nmetadata:\n  name: " + a.name() +
                   "\n  namespace: limits\n  creationTimestamp: \"2106-02-07T06:28:15Z\"\n"
                   "  generation: 4294967295\nspec:\n  image: " + a.image() + "\n  replicas: -2147483648\n");
    api.AddApplication(a);
  }
  constexpr int kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  for (const LimitsRecord& r : {
           LimitsRecord{"limits", "top", "18446744073709551615", "2038-01-19T03:14:08Z", kMax, "", ""},
           LimitsRecord{"limits", "bottom", "9223372036854775807", "1901-12-13T20:45:52Z", kMin, "", ""},
           LimitsRecord{"limits", "epoch", "4294967295", "1970-01-01T00:00:00Z", 4, "", ""},
           LimitsRecord{"limits", "far", "2147483647", "1000-01-01T00:00:00Z", -1, "", ""},
           LimitsRecord{"limits", "end", "2147483648", "9999-12-31T23:59:59Z", 0, "", ""},
           LimitsRecord{"limits-int32", "replicas", "1", "2026-11-02T09:30:00Z", 2, "replicas: 2147483647",
                        "replicas: 2147483648"},
           LimitsRecord{"limits-int64", "generation", "1", "2026-11-02T09:30:00Z", 2,
                        "generation: 9223372036854775807", "generation: 9223372036854775808"},
           LimitsRecord{"limits-float", "timeout", "1", "2026-11-02T09:30:00Z", 2, "timeoutSeconds: -2147483648",
                        "timeoutSeconds: 2147483648.0"},
       }) {
    if (over == r.from.empty()) continue;
    pb::Deployment d;
    d.set_namespace_(r.ns);
    d.set_name(r.name);
    d.set_app_namespace("limits");
    d.set_app_name("build-" + r.build);
    d.set_image("registry.morlo.example/limits:ffffffff-" + r.build);
    d.set_update_strategy(static_cast<pb::UpdateStrategy>(r.strategy));
    auto* ingress = d.add_ingress();
    ingress->set_subdomain(r.name);
    ingress->set_domain("limits.example");
    std::string doc = "apiVersion: " + apiVersion + "\n" + kLimitsDocument;
    auto put = [&doc](const std::string& from, const std::string& to) {
      auto at = doc.find(from);
      if (at == std::string::npos) throw std::logic_error("not in the document: " + from);
      doc.replace(at, from.size(), to);
    };
    put("NAME", r.name);
    put("namespace: limits", "namespace: " + r.ns);
    put("CREATED", r.created);
    put("BUILD", r.build);
    if (!r.from.empty()) put(r.from, r.to);
    d.set_resource(doc);
    api.AddDeployment(d);
  }
}

class WindowsGet : public EachBuild {};

TEST_P(WindowsGet, PrintsWhatTheLinuxBuildPrints) {
  REQUIRE_BUILD(GetParam());
  Platform p;
  AddLimits(p.api, false);
  WindowsUser windows(GetParam());
  LinuxUser linux;
  p.Welcome(windows);
  p.Welcome(linux);
  std::map<std::string, ProcessResult> printed;
  auto compare = [&](const std::vector<Lines>& lines) {
    for (const Lines& line : lines) {
      std::string shown = ::testing::PrintToString(line);
      auto w = windows.Run(Concat(Platform::Login(), line));
      auto l = linux.Run(Concat(Platform::Login(), line));
      EXPECT_EQ(w.out, l.out) << shown;
      EXPECT_EQ(w.err, l.err) << shown;
      EXPECT_EQ(w.status, l.status) << shown;
      if (line.size() == 2) {
        EXPECT_THAT(w.out, HasSubstr("/static ")) << shown;
      }
      printed[Join(line, " ")] = w;
    }
  };
  compare({Lines{"get", "apps"}, Lines{"get", "deploy"}, Lines{"get", "apps", "-o", "json"},
           Lines{"get", "deploy", "-o", "json"}, Lines{"get", "apps", "-o", "yaml"},
           Lines{"-n", "brova-prod", "get", "deploy", "gravelo", "-o", "yaml"},
           Lines{"get", "deploy", "nowhere/nothing"}, Lines{"get", "deploy", "-o", "yaml"},
           Lines{"-n", "limits", "get", "deploy", "-o", "wide"}, Lines{"get", "ns", "-o", "yaml"},
           Lines{"-n", "limits", "get", "deploy", "top", "-o", "json"}});
  EXPECT_THAT(printed["get apps -o yaml"].out, HasSubstr("kind: Application"));
  // The limits are printed, not refused.
  EXPECT_THAT(printed["get apps"].out, HasSubstr(" 18446744073709551615 "));
  EXPECT_THAT(printed["get deploy"].out, HasSubstr(" -2147483648\n"));
  // Every creation time has an age, before 1970 and after 3000 too.
  const std::string& ages = printed["-n limits get deploy -o wide"].out;
  EXPECT_THAT(ages, HasSubstr("\nfar      292y\n"));
  EXPECT_THAT(ages, HasSubstr("\nend      <invalid>\n"));
  EXPECT_THAT(ages, ::testing::Not(HasSubstr("<unknown>")));
  const std::string& top = printed["-n limits get deploy top -o json"].out;
  EXPECT_THAT(top, HasSubstr("\"generation\": 9223372036854775807,"));
  EXPECT_THAT(top, HasSubstr("\"f:uint64\": 18446744073709551615,"));
  EXPECT_THAT(top, HasSubstr("\"deletionTimestamp\": \"2106-02-07T06:28:16Z\","));

  // A number that a field cannot hold fails the command alike.
  AddLimits(p.api, true);
  compare({Lines{"-n", "limits-int32", "get", "deploy", "-o", "yaml"}, Lines{"-n", "limits-int64", "get", "deploy"},
           Lines{"-n", "limits-float", "get", "deploy", "-o", "json"}});
  for (const char* ns : {"limits-int32", "limits-int64", "limits-float"}) {
    for (const auto& [line, r] : printed) {
      if (line.starts_with(std::string("-n ") + ns + " ")) {
        EXPECT_EQ(r.status, 1) << line << "\n" << r.out;
        EXPECT_THAT(r.err, HasSubstr("json: cannot unmarshal number ")) << line;
      }
    }
  }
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
class WindowsDelete : public EachBuild {};

TEST_P(WindowsDelete, TakesTheNameTypedBackWithACarriageReturn) {
  REQUIRE_BUILD(GetParam());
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
    WindowsUser windows(GetParam());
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

INSTANTIATE_FOR_EACH_BUILD(WindowsGet);
INSTANTIATE_FOR_EACH_BUILD(WindowsDelete);
INSTANTIATE_TEST_SUITE_P(Editors, WindowsEdit,
                         ::testing::Values(EditCase{"Program", false, false}, EditCase{"Batch", true, false},
                                           EditCase{"ProgramSavingCRLF", false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace morlo::windows_test
