// The deployment editor: the edit document, reading it back, editing passes
// with small shell scripts as the editor, and the edit command in-process
// against the API stand-in.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "base/strings.h"
#include "editor/editor.h"
#include "editor_env.h"
#include "inprocess.h"
#include "objects.h"
#if !defined(_WIN32)
#include "platform.h"
#endif

namespace morlo {
namespace {

using namespace testing;
using client::editDocument;
using client::readEditDocument;

pb::EnvVar var(pb::EnvVar::VarType type, std::string name, std::string value, std::string key = "") {
  pb::EnvVar v;
  v.set_type(type);
  v.set_name(name);
  v.set_value(value);
  v.set_key(key);
  return v;
}

pb::Ingress ingress(pb::Ingress::IngressType type, std::string name, std::string sub,
                    std::vector<std::string> cnames = {}) {
  pb::Ingress i;
  i.set_type(type);
  i.set_name(name);
  i.set_subdomain(sub);
  i.set_domain("apps.example");
  for (auto& c : cnames) i.add_cnames(c);
  return i;
}

// A deployment with something of everything, in an order that the edit
// document rearranges.
pb::Deployment richDeployment() {
  pb::Deployment d = deployment("kelt-prod", "static", "kelt-app", "static");
  d.set_auto_update(true);
  d.set_image("registry.example/static:abc-1");
  *d.add_env() = var(pb::EnvVar::PLAIN, "PORT", "8080");
  *d.add_env() = var(pb::EnvVar::SECRET, "DB_PASS", "a: 'b'", "db");
  *d.add_env() = var(static_cast<pb::EnvVar::VarType>(5), "ODD", "left out");
  *d.add_env() = var(pb::EnvVar::PLAIN, "FLAG", "yes");
  *d.add_env() = var(pb::EnvVar::SECRET, "PIN", "007", "pin");
  *d.add_env() = var(pb::EnvVar::SECRET, "CERT", "line1\nline2\n", "cert");
  *d.add_ingress() = ingress(pb::Ingress::GRPC, "api", "api");
  *d.add_ingress() = ingress(pb::Ingress::HTTP, "web", "www", {"a.example", "b.example"});
  *d.add_ingress() = ingress(static_cast<pb::Ingress::IngressType>(9), "odd", "odd");
  *d.add_ingress() = ingress(pb::Ingress::GRPCWEB, "gw", "gw");
  d.set_app_patch("replicas: 2\nimage: x\nunknown: 1\n");
  return d;
}

const std::string kHead =
    "# Please edit the objects below. Lines beginning with a '#' will be ignored,\n"
    "# and an empty file will abort the edit.\n"
    "#\n"
    "# Options \n"
    "# What application to instantiate and how\n"
    "#\n"
    "---\n";
const std::string kSecrets =
    "\n"
    "# Secrets \n"
    "# You can overwrite the secrets of the deployment\n"
    "# When deploying empty secrets might be overwritten. See documentation or the corresponding morlo.yaml\n"
    "#\n"
    "# Example: - name:  SECRET      # The name of the mounted environment variable\n"
    "#            key:   test        # The key used for the k8s secret. Needs to be unique\n"
    "#            value: secretvalue # The actual value that you want to inject\n"
    "# Note: When removing an added secret, you also make sure it is not present in the generic patch\n"
    "#\n"
    "---\n";
const std::string kEnv =
    "\n"
    "# Environment Variable \n"
    "# You can overwrite the environment variable of the deployment\n"
    "# See documentation or the corresponding morlo.yaml\n"
    "#\n"
    "# Example: - name:  TEST        # The name of the mounted environment variable\n"
    "#            value: bar         # The actual value that you want to inject\n"
    "# Note: When removing an added Environment Variable, you also make sure it is not present in the generic "
    "patch\n"
    "#\n"
    "---\n";
const std::string kIngress =
    "\n"
    "# Ingress \n"
    "# Allows us to edit the subdomain and cnames of existing ingresses. \n"
    "# Adding new ingresses has do be done via the generic patch\n"
    "#\n";
const std::string kPatch =
    "\n"
    "# Patch \n"
    "# The generic patch. Allow you to make nearly arbitrary changes to the application template\n"
    "#\n"
    "---\n";

TEST(EditDocument, WrittenInFullWithComments) {
  auto text = editDocument(richDeployment());
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(*text, kHead +
                       "application:\n"
                       "  name: static\n"
                       "  namespace: kelt-app\n"
                       "updatestrategy: Auto\n" +
                       kSecrets +
                       "secrets:\n"
                       "- name: DB_PASS\n"
                       "  key: db\n"
                       "  value: 'a: ''b'''\n"
                       "- name: PIN\n"
                       "  key: pin\n"
                       "  value: \"007\"\n"
                       "- name: CERT\n"
                       "  key: cert\n"
                       "  value: |\n"
                       "    line1\n"
                       "    line2\n" +
                       kEnv +
                       "env:\n"
                       "- name: PORT\n"
                       "  value: \"8080\"\n"
                       "- name: FLAG\n"
                       "  value: \"yes\"\n" +
                       kIngress +
                       "---\n"
                       "http:\n"
                       "- name: web\n"
                       "  subdomain: www\n"
                       "  cnames:\n"
                       "  - a.example\n"
                       "  - b.example\n"
                       "grpc:\n"
                       "- name: api\n"
                       "  subdomain: api\n"
                       "  cnames: []\n"
                       "grpcweb:\n"
                       "- name: gw\n"
                       "  subdomain: gw\n"
                       "  cnames: []\n" +
                       kPatch +
                       "image: x\n"
                       "prometheus:\n"
                       "  port: 0\n"
                       "replicas: 2\n"
                       "servis: {}\n");
}

TEST(EditDocument, EmptyDeployment) {
  pb::Deployment d;
  d.set_update_strategy(pb::STABLE);
  auto text = editDocument(d);
  ASSERT_TRUE(text) << text.error().What();
  EXPECT_EQ(*text, kHead +
                       "application:\n"
                       "  name: \"\"\n"
                       "  namespace: \"\"\n"
                       "updatestrategy: Stable\n" +
                       kSecrets + "secrets: []\n" + kEnv + "env: []\n" + kIngress + "--- {}\n" + kPatch +
                       "prometheus:\n"
                       "  port: 0\n"
                       "servis: {}\n");
}

TEST(EditDocument, UpdateStrategyText) {
  struct Case {
    int strategy;
    bool autoUpdate;
    std::string want;
  } cases[] = {
      {pb::ABSENT, true, "Auto"},    {pb::ABSENT, false, "Manual"}, {pb::AUTO, false, "Auto"},
      {pb::STABLE, true, "Stable"},  {pb::MANUAL, true, "Manual"},  {7, true, "\"\""},
  };
  for (const auto& c : cases) {
    pb::Deployment d;
    d.set_update_strategy(static_cast<pb::UpdateStrategy>(c.strategy));
    d.set_auto_update(c.autoUpdate);
    auto text = editDocument(d);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nupdatestrategy: " + c.want + "\n"), std::string::npos) << c.strategy;
  }
}

TEST(EditDocument, PatchThatIsNoTemplateFails) {
  pb::Deployment d;
  d.set_app_patch("- a\n- b\n");
  auto text = editDocument(d);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().What().starts_with("error unmarshaling JSON: ")) << text.error().What();
}

// Reading back what was written gives the deployment's editable parts,
// secrets before plain variables, ingresses by type.
TEST(ReadEditDocument, RoundTrip) {
  auto text = editDocument(richDeployment());
  ASSERT_TRUE(text);
  auto d = readEditDocument(*text);
  ASSERT_TRUE(d) << d.error().What();
  EXPECT_EQ(d->app_namespace() + "/" + d->app_name(), "kelt-app/static");
  EXPECT_EQ(d->update_strategy(), pb::AUTO);
  EXPECT_EQ(d->namespace_() + d->name() + d->image(), "");
  EXPECT_FALSE(d->auto_update());
  std::vector<std::string> env;
  for (const auto& v : d->env()) env.push_back(std::to_string(v.type()) + " " + v.name() + "=" + v.value() + " " + v.key());
  EXPECT_EQ(env, (std::vector<std::string>{"1 DB_PASS=a: 'b' db", "1 PIN=007 pin", "1 CERT=line1\nline2\n cert",
                                           "0 PORT=8080 ", "0 FLAG=yes "}));
  std::vector<std::string> ing;
  for (const auto& i : d->ingress())
    ing.push_back(std::to_string(i.type()) + " " + i.name() + " " + i.subdomain() + " " + i.domain() + " " +
                  std::to_string(i.cnames_size()));
  EXPECT_EQ(ing, (std::vector<std::string>{"0 web www  2", "1 api api  0", "2 gw gw  0"}));
  EXPECT_EQ(d->app_patch(), "image: x\nprometheus:\n  port: 0\nreplicas: 2\nservis: {}\n");
}

// Whatever a secret or variable holds comes back exactly, however the
// writer had to quote, block or fold it.
TEST(ReadEditDocument, TrickyValuesRoundTrip) {
  const std::string values[] = {
      "no", "Yes", "ON", "007", "0x1F", "1.10", "1e3", ".inf", "", "~", "null", "2024-03-05", "12:30",
      "a: b", "key:", "'q'", "\"dq\"", "it's", "#x", "x #y", "- x", "[a]", "{a}", "*star", "&amp", "!bang",
      "%p", "@at", "`tick", "|pipe", ">gt", "---", "...", " lead", "trail ", "\ttab", "line1\nline2",
      "line1\nline2\n", "x\n\n", "\nlead newline", "trail \nnext\n", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80",
      "The quick brown fox jumps over the lazy dog and keeps running far beyond the eighty column limit of it all",
  };
  pb::Deployment d;
  d.set_update_strategy(pb::MANUAL);
  for (const auto& v : values) {
    *d.add_env() = var(pb::EnvVar::SECRET, "S", v, v);
    *d.add_env() = var(pb::EnvVar::PLAIN, v, v);
  }
  *d.add_ingress() = ingress(pb::Ingress::HTTP, "yes", "007", {"no", "1.10", "", " x"});
  auto text = editDocument(d);
  ASSERT_TRUE(text);
  auto back = readEditDocument(*text);
  ASSERT_TRUE(back) << back.error().What();
  ASSERT_EQ(back->env_size(), 2 * static_cast<int>(std::size(values)));
  for (size_t i = 0; i < std::size(values); ++i) {
    const auto& secret = back->env(static_cast<int>(i));
    const auto& plain = back->env(static_cast<int>(std::size(values) + i));
    EXPECT_EQ(secret.value(), values[i]);
    EXPECT_EQ(secret.key(), values[i]);
    EXPECT_EQ(plain.name(), values[i]);
    EXPECT_EQ(plain.value(), values[i]);
  }
  ASSERT_EQ(back->ingress_size(), 1);
  EXPECT_EQ(back->ingress(0).name() + "|" + back->ingress(0).subdomain(), "yes|007");
  EXPECT_EQ(Join({back->ingress(0).cnames().begin(), back->ingress(0).cnames().end()}, "|"), "no|1.10|| x");
  // The long text was folded onto a continuation line.
  EXPECT_NE(text->find("\n  value: The quick brown fox jumps over the lazy dog and keeps running far beyond\n"
                       "    the eighty column limit of it all\n"),
            std::string::npos)
      << *text;
}

std::string doc(const std::string& options, const std::string& secrets = "secrets: []\n",
                const std::string& env = "env: []\n", const std::string& ingress = "{}\n",
                std::optional<std::string> patch = std::nullopt) {
  std::string text = kHead + options + kSecrets + secrets + kEnv + env + kIngress + "---\n" + ingress;
  if (patch) text += kPatch + *patch;
  return text;
}

const std::string kOptions = "application:\n  name: web\n  namespace: apps\nupdatestrategy: Manual\n";

// Texts come back as typed, whatever YAML 1.1 would make of them elsewhere.
TEST(ReadEditDocument, TextsKeptAsWritten) {
  auto d = readEditDocument(doc(kOptions,
                                "secrets:\n"
                                "- name: A\n  key: a\n  value: yes\n"
                                "- name: B\n  key: b\n  value: 007\n"
                                "- name: C\n  key: c\n  value: \"it's: \\\"x\\\"\"\n"
                                "- name: D\n  key: d\n  value:\n"
                                "- name: E\n  key: e\n  value: null  # comment\n"
                                "- name: F\n  key: f\n  value: |-\n    two\n    lines\n",
                                "env:\n- name: X\n  value: 1.10\n- {name: Y, value: off, extra: ignored}\n",
                                "grpc:\n- name: new\n  subdomain: n\n  cnames: [x.example, 0x1F]\n",
                                "replicas: 3\nenv:\n- name: Z\n  value: yes\n"));
  ASSERT_TRUE(d) << d.error().What();
  std::string values;
  for (const auto& v : d->env()) values += v.name() + "=" + v.value() + ";";
  EXPECT_EQ(values, "A=yes;B=007;C=it's: \"x\";D=;E=;F=two\nlines;X=1.10;Y=off;");
  ASSERT_EQ(d->ingress_size(), 1);
  EXPECT_EQ(d->ingress(0).type(), pb::Ingress::GRPC);
  EXPECT_EQ(d->ingress(0).cnames(1), "0x1F");
  // The patch is read like any template: an unquoted yes there is a boolean.
  EXPECT_EQ(d->app_patch(), "env:\n- name: Z\n  value: \"true\"\nprometheus:\n  port: 0\nreplicas: 3\nservis: {}\n");
}

TEST(ReadEditDocument, PositionsAndFailures) {
  const std::string joined = kHead + kOptions + kSecrets + "secrets: []\n" + kEnv + "env:\n- name: A\n  value: b\n" +
                             kIngress + "--- {}\n" + kPatch + "replicas: 3\n";
  struct Case {
    std::string name, text, error;  // error empty: success
  } cases[] = {
      {"empty file", "", "EOF"},
      {"only comments", "# nothing\n#\n", "EOF"},
      {"fourth document missing", kHead + kOptions + kSecrets + "secrets: []\n" + kEnv + "env: []\n", "EOF"},
      {"camel-cased strategy key", doc("updateStrategy: Auto\n"), "invalid update strategy: "},
      {"strategy is case-sensitive", doc("updatestrategy: auto\n"), "invalid update strategy: auto"},
      {"strategy with a control character", doc("updatestrategy: \"A\\e[1m\"\n"),
       "invalid update strategy: A\\x1b[1m"},
      {"syntax error", doc(kOptions, "secrets:\n- name: [\n"), "yaml: line "},
      {"secrets not a list", doc(kOptions, "secrets:\n  name: A\n"),
       "error reading the secrets document: secrets: expected a list, found a mapping"},
      {"secret value a list", doc(kOptions, "secrets:\n- name: A\n  value: [x]\n"),
       "error reading the secrets document: secrets[0].value: expected a text, found a list"},
      {"environment document a list", doc(kOptions, "secrets: []\n", "- env\n"),
       "error reading the environment document: document: expected a mapping, found a list"},
      {"cname a mapping", doc(kOptions, "secrets: []\n", "env: []\n", "http:\n- name: w\n  cnames:\n  - {a: b}\n"),
       "error reading the ingress document: http[0].cnames[0]: expected a text, found a mapping"},
      {"options document a text", doc("just text\n"),
       "error reading the options document: document: expected a mapping, found a text"},
      {"fifth document a list", doc(kOptions, "secrets: []\n", "env: []\n", "{}\n", "- replicas\n"),
       "error reading the patch document: document: expected a mapping, found a list"},
      {"fifth document not a template", doc(kOptions, "secrets: []\n", "env: []\n", "{}\n", "replicas: many\n"),
       "error unmarshaling JSON: "},
      {"fifth document syntax error", doc(kOptions, "secrets: []\n", "env: []\n", "{}\n", "a: [\n"), "yaml: line "},
      {"fifth document missing", doc(kOptions), ""},
      {"documents after the fifth", doc(kOptions, "secrets: []\n", "env: []\n", "{}\n", "{}\n---\n- x\n"), ""},
      {"syntax error after the fifth", doc(kOptions, "secrets: []\n", "env: []\n", "{}\n", "{}\n---\na: [\n"), ""},
      // A removed start line joins the environment to the secrets; the rest moves up.
      {"removed start line", joined.substr(0, joined.find(kEnv)) + joined.substr(joined.find(kEnv) + kEnv.size()),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = readEditDocument(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(d) << d.error().What();
      EXPECT_EQ(d->app_patch(), "prometheus:\n  port: 0\nservis: {}\n");
      continue;
    }
    ASSERT_FALSE(d);
    if (c.error.ends_with(" ")) {
      EXPECT_TRUE(d.error().What().starts_with(c.error)) << d.error().What();
    } else {
      EXPECT_EQ(d.error().What(), c.error);
    }
  }
}

// The document holds secrets: messages about it never quote its content.
TEST(ReadEditDocument, ErrorsNeverQuoteTheDocument) {
  const std::string secret = "Hunter2Secret";
  const std::string texts[] = {
      doc(kOptions, "secrets:\n- name: A\n  value: *" + secret + "\n"),
      doc(kOptions, "secrets:\n- name: A\n  ~: " + secret + "\n"),
      doc(kOptions, "secrets:\n- name: A\n  ? [" + secret + "]\n  : x\n"),
      doc(kOptions, "secrets:\n- name: A\n  value: !!int " + secret + "\n", "env: []\n", "{}\n", "{}\n"),
  };
  for (const auto& text : texts) {
    auto d = readEditDocument(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().What().find(secret), std::string::npos) << d.error().What();
  }
}

// --- editing passes with shell scripts as the editor ---

pb::InstantiateDeploymentRequest lastInstantiate(const ApiStandin& api) {
  auto calls = api.Calls();
  EXPECT_FALSE(calls.empty());
  if (calls.empty() || calls.back().method != "InstantiateDeployment") return {};
  return calls.back().Request<pb::InstantiateDeploymentRequest>();
}

// The rich deployment with its namespace and two applications it may name.
void addRich(ApiStandin& api) {
  api.AddNamespace(ns("kelt-prod", ""));
  api.AddApplication(app("kelt-app", "static", "norvek/static", "master"));
  api.AddApplication(app("kelt-app", "other", "norvek/other", "master"));
  api.AddDeployment(richDeployment());
  api.ClearCalls();
}

int count(const ApiStandin& api, const std::string& method) {
  int n = 0;
  for (const auto& call : api.Calls()) n += call.method == method;
  return n;
}

TEST(EditCommand, SavedUnchangedSendsEverythingBack) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  // What the editor saw: where the file is, its name and its mode.
  env.Editor("ls -l \"$1\" | cut -c1-10 > \"$(dirname \"$0\")/seen\"; echo \"$1\" >> \"$(dirname \"$0\")/seen\"\n");
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  addRich(p.api);
  auto r = p.Run({"-n", "kelt-prod", "edit", "static"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::string seen = env.scripts.Read("seen");
  EXPECT_TRUE(seen.starts_with("-rw-------\n" + env.tmp.path() + "/morloctl-")) << seen;
  EXPECT_EQ(seen.find_first_not_of("0123456789\n", seen.rfind("morloctl-") + 9), std::string::npos) << seen;

  auto calls = p.api.Calls();
  ASSERT_EQ(calls.size(), 2u);
  auto list = calls[0].Request<pb::ListDeploymentsRequest>();
  EXPECT_EQ(list.filter().namespace_() + "/" + list.filter().name(), "kelt-prod/static");
  auto req = calls[1].Request<pb::InstantiateDeploymentRequest>();
  EXPECT_EQ(req.app_namespace() + "/" + req.app_name(), "kelt-app/static");
  EXPECT_EQ(req.deployment_namespace() + "/" + req.deployment_name(), "kelt-prod/static");
  EXPECT_EQ(req.update_strategy(), pb::AUTO);  // ABSENT with auto_update
  EXPECT_FALSE(req.auto_update());
  ASSERT_EQ(req.env_patch_size(), 5);
  EXPECT_EQ(req.env_patch(0).name() + req.env_patch(0).key() + req.env_patch(0).value(), "DB_PASSdba: 'b'");
  EXPECT_EQ(req.env_patch(3).name() + "=" + req.env_patch(3).value(), "PORT=8080");
  ASSERT_EQ(req.ingress_patch_size(), 3);
  EXPECT_EQ(req.ingress_patch(0).name() + req.ingress_patch(1).name() + req.ingress_patch(2).name(), "webapigw");
  EXPECT_EQ(req.app_patch(), "image: x\nprometheus:\n  port: 0\nreplicas: 2\nservis: {}\n");
}

TEST(EditCommand, EditsReachTheRequest) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  // Another application, a changed secret, a new grpc ingress.
  env.Editor(
      "sed -i -e 's/^  name: static$/  name: other/' -e \"s/^  value: 'a: ''b'''$/  value: yes/\" "
      "-e 's/^  cnames: \\[\\]$/  cnames: [c.example]/' \"$1\"\n");
  InProcess p;
  p.env = env.Env();
  addRich(p.api);
  pb::Deployment bare = deployment("", "bare", "x", "y");  // found by name in every namespace
  p.api.AddDeployment(bare);
  auto r = p.Run({"edit", "static"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto req = lastInstantiate(p.api);
  EXPECT_EQ(req.app_namespace() + "/" + req.app_name(), "kelt-app/other");
  EXPECT_EQ(req.deployment_namespace() + "/" + req.deployment_name(), "kelt-prod/static");
  EXPECT_EQ(req.env_patch(0).value(), "yes");
  EXPECT_EQ(req.ingress_patch(1).cnames_size(), 1);
}

TEST(EditCommand, ReEditLoopReopensTheUsersText) {
  SKIP_WITHOUT_SHELL_EDITORS();
  struct Case {
    std::string input;
    int status;
  } cases[] = {
      {"\n", 0},
      {"\r\n", 0},
      {std::string(kMaxLineBytes, 'x') + "\n", 0},
      // Nobody to fix the text: the last error ends the run, nothing is sent.
      {"", 1},
      {"no line feed", 1},
      // Nor is anybody behind a line no keyboard gives: </dev/zero ran the
      // editor again and again.
      {std::string(1 << 20, '\0'), 1},
      {std::string("\0\n", 2), 1},
      {std::string("a\0b\n\n", 5), 1},
      {std::string(kMaxLineBytes + 1, 'x') + "\n", 1},
  };
  for (const auto& [input, status] : cases) {
    SCOPED_TRACE(::testing::PrintToString(input.substr(0, 20)) + " of " + std::to_string(input.size()));
    EditorEnv env;
    // First pass: an invalid strategy and a marker. Second pass: the marker
    // must still be there; the strategy is fixed.
    env.Editor(
        "dir=$(dirname \"$0\")\n"
        "if [ ! -e \"$dir/once\" ]; then touch \"$dir/once\"; sed -i 's/^updatestrategy: Auto$/updatestrategy: "
        "Sometimes/; s/^  value: \"8080\"$/  value: \"9090\"/' \"$1\"; exit 0; fi\n"
        "grep -q 'updatestrategy: Sometimes' \"$1\" && grep -q '9090' \"$1\" || exit 7\n"
        "sed -i 's/^updatestrategy: Sometimes$/updatestrategy: Stable/' \"$1\"\n");
    InProcess p;
    p.env = env.Env();
    addRich(p.api);
    auto r = p.Run({"edit", "kelt-prod/static"}, input);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "Error editing deployment: invalid update strategy: Sometimes\nPress enter to re-edit changes\n");
    EXPECT_EQ(count(p.api, "InstantiateDeployment"), status == 0 ? 1 : 0);
    if (status != 0) {
      EXPECT_EQ(r.err, "invalid update strategy: Sometimes\n");
      continue;
    }
    auto req = lastInstantiate(p.api);
    EXPECT_EQ(req.update_strategy(), pb::STABLE);
    EXPECT_EQ(req.env_patch(3).value(), "9090");
  }
}

TEST(EditCommand, EditorFailuresEndTheRunAndSendNothing) {
  SKIP_WITHOUT_SHELL_EDITORS();
  const std::string secret = "a: 'b'";
  struct Case {
    std::string name;
    std::optional<std::string> editor;  // a script body, or the EDITOR value when it starts with '='
    std::string error;                  // a trailing "*" matches any rest
  } cases[] = {
      {"not on the search path", "=no-such-editor-here",
       "editor binary not found: exec: \"no-such-editor-here\": executable file not found in $PATH\n"
       "Please set EDITOR environment variable to your editor command"},
      {"a name with arguments", "=sh -c true",
       "editor binary not found: exec: \"sh -c true\": executable file not found in $PATH\n"
       "Please set EDITOR environment variable to your editor command"},
      {"non-zero exit", "exit 3\n", "exit status 3"},
      {"killed", "kill -KILL $$\n", "signal: killed"},
      {"file deleted", "rm \"$1\"\n", "open " + std::string("*")},
      {"file replaced by a directory", "rm \"$1\" && mkdir \"$1\"\n", "read *"},
      // Read as it was, a FIFO without a writer blocked the program for good.
      {"file replaced by a FIFO", "rm \"$1\" && mkfifo \"$1\"\n", "read *"},
      {"file emptied", ": > \"$1\"\n", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorEnv env;
    if (c.editor->starts_with("=")) env.Set("EDITOR", c.editor->substr(1));
    else env.Editor(*c.editor);
    InProcess p;
    p.env = env.Env();
    addRich(p.api);
    auto r = p.Run({"edit", "kelt-prod/static"});
    EXPECT_EQ(r.status, 1);
    std::string got = r.err.substr(0, r.err.size() - 1);
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
    EXPECT_EQ(r.out, "Error editing deployment: " + got + "\n");
    EXPECT_EQ(count(p.api, "InstantiateDeployment"), 0);
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos);
  }
}

// What the editor put in the file's place may be anything of the user's: a
// directory with content is kept, and the error says where.
TEST(EditCommand, DirectoryLeftByTheEditorIsKeptAndNamed) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  env.Editor("rm \"$1\" && mkdir \"$1\" && echo kept > \"$1/notes\"\n");
  InProcess p;
  p.env = env.Env();
  addRich(p.api);
  auto r = p.Run({"edit", "kelt-prod/static"});
  EXPECT_EQ(r.status, 1);
  const std::string marker = "the editor left a directory there: ";
  size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string dir = r.err.substr(at + marker.size());
  dir.pop_back();  // the line feed
  EXPECT_TRUE(dir.starts_with(env.tmp.path() + "/morloctl-")) << dir;
  EXPECT_TRUE(std::filesystem::exists(dir + "/notes"));
  std::filesystem::remove_all(dir);
}

// The editor's path and the temporary directory come from variables: errors
// that name them show their controls escaped.
TEST(EditCommand, PathsInErrorsAreShownEscaped) {
  SKIP_WITHOUT_SHELL_EDITORS();
  const std::string odd = "t\x1b]0;x\x07";
  const std::string shownOdd = "t^[]0;x^G";
  struct Case {
    std::string name;
    bool oddEditor;  // the editor's own name is odd; else the temporary directory is
    std::string body;
    std::string error;  // with "<dir>" for the directory in use; a prefix
  } cases[] = {
      {"editor that cannot run", true, "no script", "fork/exec <dir>/" + shownOdd + ": exec format error"},
      {"file deleted", false, "#!/bin/sh\nrm \"$1\"\n", "open <dir>/" + shownOdd + "/morloctl-"},
      {"directory left", false, "#!/bin/sh\nrm \"$1\" && mkdir \"$1\" && : > \"$1/kept\"\n",
       "read <dir>/" + shownOdd + "/morloctl-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorEnv env;
    std::string dir;
    if (c.oddEditor) {
      dir = env.scripts.path();
      env.Set("EDITOR", env.scripts.Write(odd, c.body, 0755));
    } else {
      dir = env.tmp.path();
      std::filesystem::create_directory(env.tmp.path() + "/" + odd);
      env.Set("TMPDIR", env.tmp.path() + "/" + odd);
      env.Set("EDITOR", env.scripts.Write("editor.sh", c.body, 0755));
    }
    InProcess p;
    p.env = env.Env();
    addRich(p.api);
    auto r = p.Run({"edit", "kelt-prod/static"});
    EXPECT_EQ(r.status, 1);
    std::string want = c.error;
    want.replace(want.find("<dir>"), 5, dir);
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find('\x07'), std::string::npos) << r.err;
    std::filesystem::remove_all(env.tmp.path() + "/" + odd);
  }
}

TEST(EditCommand, UnsetOrEmptyEditorMeansTheProgramNamedEditor) {
  SKIP_WITHOUT_SHELL_EDITORS();
  for (auto editor : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EditorEnv env;
    env.Set("EDITOR", editor);
    env.scripts.Write("editor", "#!/bin/sh\nsed -i 's/^updatestrategy: Auto$/updatestrategy: Manual/' \"$1\"\n", 0755);
    env.Set("PATH", "relative/dir::" + env.scripts.path() + ":/usr/bin:/bin");
    InProcess p;
    p.env = env.Env();
    addRich(p.api);
    auto r = p.Run({"edit", "kelt-prod/static"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lastInstantiate(p.api).update_strategy(), pb::MANUAL);
  }
}

TEST(EditCommand, LookupAndRequestFailures) {
  SKIP_WITHOUT_SHELL_EDITORS();
  EditorEnv env;
  std::string marker = env.scripts.path() + "/ran";
  env.Editor("touch " + marker + "\n");
  InProcess p;
  p.env = env.Env();
  fill(p.api);
  p.api.AddDeployment(deployment("other", "static", "a", "b"));
  pb::Deployment broken = deployment("kelt-prod", "broken", "a", "b");
  broken.set_app_patch("- not\n- a template\n");
  p.api.AddDeployment(broken);

  auto r = p.Run({"edit", "static"});  // two deployments named static
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "couldn't find deployment\n");
  r = p.Run({"edit", "kelt-prod/none"});
  EXPECT_EQ(r.err, "couldn't find deployment\n");
  r = p.Run({"edit", "kelt-prod/broken"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error unmarshaling JSON: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "no editor runs on a patch that is no template";
  r = p.Run({"edit", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received 2\n")) << r.err;

  p.api.FailMethod("ListDeployments", {14, "down"});
  r = p.Run({"edit", "kelt-prod/static"});
  EXPECT_EQ(r.err, "rpc error: code = Unavailable desc = down\n");
  p.api.ClearFailures();
  p.api.FailMethod("InstantiateDeployment", {9, "no way"});
  r = p.Run({"edit", "kelt-prod/static"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rpc error: code = FailedPrecondition desc = no way\n");
  EXPECT_TRUE(std::filesystem::exists(marker));
}

#if !defined(_WIN32)
// Signals and process groups: POSIX only.

// Waits until the process `pid`, no child of ours, has ended; at once when
// it is gone. False when it still runs after `limit`, which only a fault reaches.
bool waitForExit(int pid, std::chrono::milliseconds limit) {
  // A process descriptor turns readable when the process ends, whoever its parent.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return ready > 0;
}

// Signals while the editor runs, through the real binary: the keyboard's
// SIGINT and SIGQUIT reach the whole process group and belong to the editor;
// SIGTERM and SIGHUP end morloctl but not before it removed the file.
TEST(EditEndToEnd, SignalsWhileTheEditorRuns) {
  struct Case {
    std::string name, script;
    int status;
    std::string err;
  } cases[] = {
      {"keyboard signals the editor catches", "trap 'echo caught >&2' INT QUIT\nkill -INT 0\nkill -QUIT 0\n"
       "sed -i 's/^updatestrategy: Auto$/updatestrategy: Manual/' \"$1\"\n", 0, "caught\ncaught\n"},
      {"interrupt that ends the editor", "kill -INT 0\n", 1, "signal: interrupt\n"},
      {"terminate morloctl", "kill -TERM $PPID\n", 128 + SIGTERM, ""},
      {"hang up", "kill -HUP $PPID\n", 128 + SIGHUP, ""},
      // An editor that outlived the program used to write the secrets back.
      {"terminate while the editor still writes", "trap '' TERM\nkill -TERM $PPID\nsleep 1\necho x > \"$1\"\n",
       128 + SIGTERM, ""},
      {"hang up an editor that ignores it", "trap '' HUP\nkill -HUP $PPID\nexec sleep 30\n", 128 + SIGHUP, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Platform p;
    addRich(p.api);
    TempDir tmp, scripts;
    p.m.env["TMPDIR"] = tmp.path();
    p.m.env["EDITOR"] =
        scripts.Write("editor.sh", "#!/bin/sh\necho $$ > '" + scripts.path() + "/pid'\n" + c.script, 0755);
    auto r = p.Run({"edit", "kelt-prod/static"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    // The editor should be no more by now; one that outlived the program has
    // written what it was going to write once it has ended.
    EXPECT_TRUE(waitForExit(std::stoi(scripts.Read("pid")), std::chrono::seconds(60))) << "the editor still runs";
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a temporary file was left behind";
    EXPECT_EQ(count(p.api, "InstantiateDeployment"), c.status == 0 ? 1 : 0);
    if (c.status == 0) {
      EXPECT_EQ(lastInstantiate(p.api).update_strategy(), pb::MANUAL);
    }
  }
}

// Ends when the process `pid` has ended (or is no more); an event, never a
// wait for time.
void awaitEnd(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd ended{fd, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// An editor wrapper (sensible-editor, a two-line sh script) runs the real
// editor as its child. Ending morloctl by a signal ends that child too, so
// that it cannot write the file back, and it is not left running.
TEST(EditEndToEnd, SignalsReachTheEditorAWrapperStarted) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Platform p;
    addRich(p.api);
    TempDir tmp, scripts;
    const std::string pidFile = scripts.path() + "/editor.pid";
    // The real editor ignores the signal and writes a while later; the
    // wrapper signals morloctl once the editor is ready.
    p.m.env["TMPDIR"] = tmp.path();
    p.m.env["EDITOR"] = scripts.Write(
        "wrapper.sh",
        "#!/bin/sh\n"
        "sh -c 'trap \"\" TERM HUP; echo $$ > \"$2.new\"; mv \"$2.new\" \"$2\"; sleep 5; echo late > \"$1\"' sh \"$1\" '" +
            pidFile + "' &\n"
            "until [ -s '" + pidFile + "' ]; do :; done\n"
            "kill -" + std::to_string(sig) + " $PPID\n"
            "wait\n",
        0755);
    auto r = p.Run({"edit", "kelt-prod/static"});
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    auto editor = ReadFile(pidFile);
    ASSERT_TRUE(editor) << editor.error().What();
    pid_t pid = std::stoi(*editor);
    // Whatever it would still have done is done once it has ended.
    awaitEnd(pid);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the edit file came back";
    EXPECT_EQ(count(p.api, "InstantiateDeployment"), 0);
  }
}

#endif

}  // namespace
}  // namespace morlo
