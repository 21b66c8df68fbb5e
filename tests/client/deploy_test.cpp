// deploy, in-process against the API stand-in: the checks in their order,
// the patch file sent unchanged, and the editor path.

#include <gtest/gtest.h>

#include "editor_env.h"
#include "inprocess.h"
#include "objects.h"

namespace morlo {
namespace {

using namespace testing;

std::string methods(const ApiStandin& api) {
  std::string out;
  for (const auto& call : api.Calls()) out += call.method + ";";
  return out;
}

const std::string kBadSubdomain =
    "deployment name is not a legal subdomain: regex used for validation is: "
    "^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$\n";

TEST(Deploy, ChecksInTheirOrder) {
  EditorEnv env;
  TempDir files;
  std::string listPatch = files.Write("list.yaml", "- replicas\n");
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  const std::string lookups = "ListApplications;ListNamespaces;";
  struct Case {
    std::vector<std::string> args;
    std::string err;    // empty: declined with a message on standard output
    std::string calls;  // methods called, in order
  } cases[] = {
      {{"deploy", "static", "scratch/x"}, "", ""},
      {{"deploy", "kelt-app/", "scratch/x"}, "", ""},
      {{"deploy", "kelt-app/static", "scratch/"}, "", ""},
      {{"deploy", "kelt-app/static", "x"}, "", ""},
      {{"deploy", "kelt-app/static", "scratch/x", "-p", files.path() + "/none.yaml"},
       "could not read file " + files.path() + "/none.yaml \n open " + files.path() +
           "/none.yaml: no such file or directory\n",
       ""},
      {{"deploy", "kelt-app/static", "scratch/x", "-p", "/dev/zero"},
       "could not read file /dev/zero \n read /dev/zero: file too large: more than 16777216 bytes\n", ""},
      {{"deploy", "kelt-app/static", "scratch/x", "--patch", listPatch},
       "could not parse patch " + listPatch +
           " \n error unmarshaling JSON: while decoding JSON: json: cannot unmarshal array into value of type "
           "ApplicationTemplate\n",
       ""},
      {{"deploy", "kelt-app/none", "scratch/Bad_Name", "-u", "Stable"}, "couldn't find referenced application\n",
       "ListApplications;"},
      {{"deploy", "brova-app/gravelo", "scratch/x", "-u", "Stable"}, "couldn't find referenced application\n",
       "ListApplications;"},
      {{"deploy", "kelt-app/static", "nowhere/" + std::string(255, 'a'), "-u", "Stable"},
       "deployment name too long.\n", "ListApplications;"},
      {{"deploy", "kelt-app/static", "nowhere/Bad"}, kBadSubdomain, "ListApplications;"},
      {{"deploy", "kelt-app/static", "nowhere/x", "-u", "Stable"}, "couldn't find namespace\n", lookups},
      // "a deploy without `--update` ends with "invalid update strategy"", whatever its help says.
      {{"deploy", "kelt-app/static", "scratch/x"}, "invalid update strategy\n", lookups},
      // "the names are case-sensitive"
      {{"deploy", "kelt-app/static", "scratch/x", "-u", "stable"}, "invalid update strategy\n", lookups},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    p.api.ClearCalls();
    auto r = p.Run(c.args);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0);
      std::string what = c.args[1].find('/') == std::string::npos || c.args[1].ends_with("/") ? "application"
                                                                                             : "deployment";
      EXPECT_TRUE(r.out.starts_with("you must specify the namespace and name of the " + what + "\n\n")) << r.out;
      EXPECT_NE(r.out.find("\nUsage:\n  morloctl deploy "), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(methods(p.api), c.calls);
  }
}

TEST(Deploy, DeploymentNames) {
  EditorEnv env;
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  for (std::string name : std::vector<std::string>{"a", std::string(254, 'a'), "a-b.c0", "0.9-x",
                                                   "x" + std::string(252, '-') + "y"}) {
    auto r = p.Run({"deploy", "kelt-app/static", "scratch/" + name, "-u", "Stable", "-i=false"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  for (std::string name : std::vector<std::string>{"Upper", "under_score", "-lead", "trail-", "two..dots", ".dot", "dot.", "a.-b", "sp ace",
                           "a\nb"}) {
    auto r = p.Run({"deploy", "kelt-app/static", "scratch/" + name, "-u", "Stable", "-i=false"});
    EXPECT_EQ(r.err, kBadSubdomain) << name;
  }
}

TEST(Deploy, WithoutTheEditorThePatchGoesOutUnchanged) {
  EditorEnv env;
  env.Editor("exit 9\n");  // must not run
  TempDir files;
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  for (std::string patch : std::vector<std::string>{"# only a comment\n", "", "Replicas:   2   # as typed\nimage: x\nunknown: [1]\n"}) {
    std::string path = files.Write("patch.yml", patch);
    p.api.ClearCalls();
    auto r = p.Run({"-n", "kelt-app", "deploy", "static", "scratch/web", "-u", "Auto", "--interactive=false", "-p", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    auto calls = p.api.Calls();
    ASSERT_EQ(calls.size(), 3u);
    auto apps = calls[0].Request<pb::ListApplicationsRequest>();
    EXPECT_EQ(apps.filter().namespace_() + "/" + apps.filter().name(), "kelt-app/static");
    EXPECT_EQ(calls[1].Request<pb::ListNamespacesRequest>().filter().name(), "scratch");
    auto req = calls[2].Request<pb::InstantiateDeploymentRequest>();
    EXPECT_EQ(req.app_namespace() + "/" + req.app_name(), "kelt-app/static");
    EXPECT_EQ(req.deployment_namespace() + "/" + req.deployment_name(), "scratch/web");
    EXPECT_EQ(req.app_patch(), patch);
    EXPECT_EQ(req.env_patch_size() + req.ingress_patch_size(), 0);
    EXPECT_EQ(req.update_strategy(), pb::AUTO);
    EXPECT_FALSE(req.auto_update());
  }
}

TEST(Deploy, TheEditorShowsTheApplicationAndMayNameAnother) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  // Keep a copy of what was shown, then name another application.
  env.Editor(
      "cp \"$1\" \"$(dirname \"$0\")/shown\"\n"
      "sed -i 's/^  name: static$/  name: gravelo-beta/; s/^  namespace: kelt-app$/  namespace: brova-app/' \"$1\"\n");
  TempDir files;
  std::string patch = files.Write("patch.yaml", "replicas: 2\n");
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  pb::Application a = app("kelt-app", "static", "norvek/static", "master");
  pb::EnvVar* plain = a.add_env();
  plain->set_name("MODE");
  plain->set_value("fast");
  pb::EnvVar* secret = a.add_env();
  secret->set_type(pb::EnvVar::SECRET);
  secret->set_name("TOKEN");
  secret->set_key("token");
  secret->set_value("t0ken");
  pb::Ingress* web = a.add_ingress();
  web->set_name("web");
  web->set_subdomain("static");
  web->set_domain("apps.example");
  p.api.AddApplication(a);
  p.api.ClearCalls();

  auto r = p.Run({"instantiate", "kelt-app/static", "scratch/web", "-u", "Manual", "-p", patch});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::string shown = env.scripts.Read("shown");
  for (std::string part : std::vector<std::string>{"\nupdatestrategy: Manual\n", "\nsecrets:\n- name: TOKEN\n  key: token\n  value: t0ken\n",
                           "\nenv:\n- name: MODE\n  value: fast\n", "\nhttp:\n- name: web\n  subdomain: static\n",
                           "---\nprometheus:\n  port: 0\nreplicas: 2\nservis: {}\n"})
    EXPECT_NE(shown.find(part), std::string::npos) << part;

  auto req = p.api.Calls().back().Request<pb::InstantiateDeploymentRequest>();
  EXPECT_EQ(req.app_namespace() + "/" + req.app_name(), "brova-app/gravelo-beta");
  EXPECT_EQ(req.deployment_namespace() + "/" + req.deployment_name(), "scratch/web");
  EXPECT_EQ(req.update_strategy(), pb::MANUAL);
  ASSERT_EQ(req.env_patch_size(), 2);
  EXPECT_EQ(req.env_patch(0).name() + "," + req.env_patch(1).name(), "TOKEN,MODE");
  ASSERT_EQ(req.ingress_patch_size(), 1);
  EXPECT_EQ(req.ingress_patch(0).domain(), "");
  EXPECT_EQ(req.app_patch(), "prometheus:\n  port: 0\nreplicas: 2\nservis: {}\n");
}

TEST(Deploy, EditorErrorsSendNothing) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  env.Editor("exit 4\n");
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  p.api.ClearCalls();
  auto r = p.Run({"deploy", "kelt-app/static", "scratch/web", "-u", "Stable"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error editing deployment: exit status 4\n");
  EXPECT_EQ(r.err, "exit status 4\n");
  EXPECT_EQ(methods(p.api), "ListApplications;ListNamespaces;");
}

}  // namespace
}  // namespace morlo
