// get in-process against the API stand-in, and once end to end on the built binary.

#include <gtest/gtest.h>

#include "printers/documents.h"
#include "inprocess.h"
#include "objects.h"
#if !defined(_WIN32)
#include "platform.h"
#endif
#include "yaml/emitter.h"

namespace morlo {
namespace {

using namespace testing;

std::string appDoc(const std::string& ns, const std::string& name) {
  return "kind: Whatever\napiVersion: x/y\nmetadata:\n  name: " + name + "\n  namespace: " + ns +
         "\n  unknownKey: dropped\nspec:\n  image: img\n  resources:\n    requests:\n      cpu: 0.5\n";
}

// A platform whose objects carry resource documents, images and ingresses.
struct GetPlatform : InProcess {
  GetPlatform() {
    fill(api);
    auto a = app("brova-app", "gravelo-beta", "norvek/gravelo", "staging");
    a.set_image("registry.example/norvek/gravelo:3f2a9c81d0e4-17");
    auto* in = a.add_ingress();
    in->set_subdomain("gravelo");
    in->set_domain("apps.example");
    in->add_cnames("gravelo.example");
    in->add_cnames("www.gravelo.example");
    auto* second = a.add_ingress();
    second->set_subdomain("api");
    second->set_domain("apps.example");
    a.set_resource(appDoc("brova-app", "gravelo-beta"));
    api.AddApplication(a);
    auto b = app("", "loose", "norvek/loose", "main");
    b.set_image("registry.example:5000/norvek/loose:abc-1");  // a port: no commit or build
    b.set_resource("{\"metadata\": {\"name\": \"loose\"}}");
    api.AddApplication(b);
    auto c = app("kelt-app", "static", "norvek/static", "master");
    c.set_image("r/static:abc-1");
    c.set_resource(appDoc("kelt-app", "static"));
    api.AddApplication(c);
    auto d = deployment("kelt-prod", "static", "kelt-app", "static");
    d.set_image("r/static:a17c3de99-57");
    d.set_update_strategy(pb::MANUAL);
    d.set_resource("metadata:\n  name: static\n  namespace: kelt-prod\nspec:\n  initializeFrom:\n    name: static\n");
    api.AddDeployment(d);
    auto e = deployment("", "bare", "brova-app", "gravelo-beta");
    e.set_update_strategy(static_cast<pb::UpdateStrategy>(7));
    api.AddDeployment(e);
    auto n = ns("brova-app", "norvek/brova");
    n.set_org_id("42");
    n.set_level("app");
    n.set_resource("metadata:\n  name: brova-app\nstatus:\n  phase: Active\n");
    api.AddNamespace(n);
  }
};

TEST(Get, Tables) {
  GetPlatform p;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"get", "apps"},
       "NAME                     COMMIT     BUILD   REPOSITORY       BRANCH    DOMAINS\n"
       "/loose                                      norvek/loose     main      \n"
       "brova-app/gravelo-beta   3f2a9c81   17      norvek/gravelo   staging   gravelo.apps.example gravelo.example "
       "www.gravelo.example api.apps.example\n"
       "kelt-app/static          abc        1       norvek/static    master    \n"},
      {{"-n", "kelt-app", "get", "application"},
       "NAME     COMMIT   BUILD   REPOSITORY      BRANCH   DOMAINS\n"
       "static   abc      1       norvek/static   master   \n"},
      {{"get", "deploy"},
       "NAME               COMMIT     BUILD   APPLICATION              DOMAINS   UPDATE STRATEGY\n"
       "/bare                                 brova-app/gravelo-beta             7\n"
       "kelt-prod/static   a17c3de9   57      kelt-app/static                    MANUAL\n"},
      {{"get", "ns", "-n", "ignored"},
       "NAME        ORGID   GITLAB         LEVEL\n"
       "brova-app   42      norvek/brova   app\n"
       "scratch                            \n"},
      {{"get", "ns", "nothing-here"}, ""},
      {{"get", "apps", "-o", "wide"},
       "NAME           AGE\nloose          <unknown>\ngravelo-beta   <unknown>\nstatic         <unknown>\n"},
      {{"get", "deps", "nothing", "-o", "custom"}, "NAME   AGE\n"},
  };
  for (const auto& c : cases) {
    auto r = p.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

// The AGE column counts up to the run's clock.
TEST(Get, AgeFromTheRunsClock) {
  InProcess p;
  p.env.now = [] { return std::chrono::system_clock::from_time_t(1800000000); };  // 2027-01-15T08:00:00Z
  auto a = app("ns", "aged", "r", "b");
  a.set_resource("metadata:\n  name: aged\n  creationTimestamp: \"2027-01-15T07:58:30Z\"\n");
  p.api.AddApplication(a);
  auto b = app("ns", "new", "r", "b");
  b.set_resource("metadata: {name: new}\n");
  p.api.AddApplication(b);
  auto r = p.Run({"get", "apps", "-o", "wide"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "NAME   AGE\naged   90s\nnew    <unknown>\n");
}

#if !defined(_WIN32)
// The binary over TLS with a service-account login prints what runs in-process print.
// The Linux build's; the Windows program runs under wine in the build machine's tests.
TEST(Get, EndToEnd) {
  Platform p;
  auto r = p.Run({"-n", "kelt-app", "get", "application"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "NAME     COMMIT   BUILD   REPOSITORY      BRANCH   DOMAINS\n"
            "static                    norvek/static   master   \n");
}
#endif

TEST(Get, FiltersAsSent) {
  GetPlatform p;
  p.api.ClearCalls();
  p.Run({"get", "app", "ns1/web", "-n", "other"});
  p.Run({"get", "ns", "x", "-n", "other"});
  p.Run({"get", "dep"});
  auto calls = p.api.Calls();
  ASSERT_EQ(calls.size(), 3u);
  auto apps = calls[0].Request<pb::ListApplicationsRequest>();
  EXPECT_TRUE(calls[0].hasFilter);
  EXPECT_EQ(apps.filter().namespace_(), "other");
  EXPECT_EQ(apps.filter().name(), "ns1/web");
  auto nss = calls[1].Request<pb::ListNamespacesRequest>();
  EXPECT_EQ(nss.filter().name(), "x");
  EXPECT_EQ(nss.filter().org_id() + nss.filter().level() + nss.filter().gitlab_group(), "");
  EXPECT_TRUE(calls[2].hasFilter);
}

TEST(Get, DocumentsAsJsonAndYaml) {
  GetPlatform p;
  // One result: the item alone, its kind and apiVersion set by get, unknown keys dropped.
  auto r = p.Run({"-n", "kelt-app", "get", "apps", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "apiVersion: morlo.norvek.io/v1alpha2\n"
            "kind: Application\n"
            "metadata:\n"
            "  creationTimestamp: null\n"
            "  name: static\n"
            "  namespace: kelt-app\n"
            "spec:\n"
            "  image: img\n"
            "  prometheus:\n"
            "    port: 0\n"
            "  resources:\n"
            "    requests:\n"
            "      cpu: 500m\n"
            "  servis: {}\n"
            "status: {}\n");
  r = p.Run({"get", "ns", "brova-app", "-o", "json"});
  EXPECT_EQ(r.out,
            "{\n"
            "    \"kind\": \"Namespace\",\n"
            "    \"apiVersion\": \"v1\",\n"
            "    \"metadata\": {\n"
            "        \"name\": \"brova-app\",\n"
            "        \"creationTimestamp\": null\n"
            "    },\n"
            "    \"spec\": {},\n"
            "    \"status\": {\n"
            "        \"phase\": \"Active\"\n"
            "    }\n"
            "}\n");
  // Empty results: a list with null items.
  EXPECT_EQ(p.Run({"get", "deploy", "none", "-o", "json"}).out,
            "{\n    \"kind\": \"List\",\n    \"apiVersion\": \"morlo.norvek.io/v1alpha2\",\n    \"metadata\": {},\n"
            "    \"items\": null\n}\n");
  EXPECT_EQ(p.Run({"get", "ns", "none", "-o", "yaml"}).out,
            "apiVersion: v1\nitems: null\nkind: List\nmetadata: {}\n");
  // Several results: one list document.
  r = p.Run({"get", "deploy", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("apiVersion: morlo.norvek.io/v1alpha2\nitems:\n- apiVersion: morlo.norvek.io/v1alpha2\n"
                                "  kind: Deployment\n  metadata:\n    creationTimestamp: null\n"))
      << r.out;
  EXPECT_NE(r.out.find("    initializeFrom:\n      name: static\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("kind: List\nmetadata: {}\n"));
  r = p.Run({"get", "apps", "-o", "json"});
  EXPECT_TRUE(r.out.starts_with("{\n    \"kind\": \"List\",\n")) << r.out;
  EXPECT_NE(r.out.find("\n    \"items\": [\n        {\n            \"kind\": \"Application\",\n"), std::string::npos);
}

TEST(Get, Failures) {
  GetPlatform p;
  auto r = p.Run({"get", "pods"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "there is no resource type pods\n");
  p.api.FailMethod("ListNamespaces", {5, "no such organisation"});
  r = p.Run({"get", "ns", "-o", "yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rpc error: code = NotFound desc = no such organisation\n");

  // A document whose value does not fit its type, or that is not YAML, fails the whole command.
  auto bad = app("zzz", "bad", "r", "b");
  bad.set_resource("spec:\n  replicas: \"3\"\n");
  p.api.AddApplication(bad);
  for (std::string output : {"default", "json", "yaml", "wide"}) {
    r = p.Run({"get", "apps", "-o", output});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.out, "") << output;
    EXPECT_TRUE(r.err.starts_with("error unmarshaling JSON: while decoding JSON: ")) << r.err;
  }
  bad.set_resource("metadata: [unclosed\n");
  p.api.AddApplication(bad);
  r = p.Run({"get", "apps"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error converting YAML to JSON: ")) << r.err;
}

// get's documents are read when the printers ask: the list owns the reply,
// and a message's text is freed once its document is read.
TEST(Get, DocumentItemsFreeWhatTheyRead) {
  auto reply = std::make_shared<pb::DeploymentList>();
  reply->add_deployments()->set_resource("kind: Other\nmetadata:\n  name: static\nspec:\n  replicas: 2\n");
  reply->add_deployments()->set_resource("spec: {replicas: \"x\"}\n");
  const pb::DeploymentList& view = *reply;
  auto items = printers::documentItems<resources::v1alpha2::Deployment>(reply, *reply->mutable_deployments(),
                                                                      {"Deployment", "g/v1alpha2"});
  reply.reset();
  ASSERT_EQ(items.size, 2u);
  auto item = items.item(0);
  ASSERT_TRUE(item) << item.error().What();
  EXPECT_EQ(item->kind, "Deployment");
  EXPECT_EQ(item->name, "static");
  std::string out;
  {
    yaml::Emitter e(out);
    item->write(e);
  }
  EXPECT_EQ(out,
            "apiVersion: g/v1alpha2\nkind: Deployment\nmetadata:\n  creationTimestamp: null\n  name: static\nspec:\n"
            "  prometheus:\n    port: 0\n  replicas: 2\n  servis: {}\nstatus: {}\n");
  EXPECT_EQ(view.deployments(0).resource(), "");
  EXPECT_NE(view.deployments(1).resource(), "");
  auto bad = items.item(1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().What().starts_with("error unmarshaling JSON: while decoding JSON: ")) << bad.error().What();
}

TEST(Get, Completion) {
  GetPlatform p;
  auto r = p.Run({"__completeNoDesc", "get", ""});
  EXPECT_EQ(r.out, "application\ndeployment\nnamespace\n:4\n");
  r = p.Run({"__complete", "get", "deploy"});
  EXPECT_EQ(r.out, "application\ndeployment\nnamespace\ndep\tdeployment\ndeploy\tdeployment\n:4\n");
  EXPECT_EQ(p.Run({"__complete", "get", "d"}).out, "application\ndeployment\nnamespace\n:4\n");
  EXPECT_EQ(p.Run({"__complete", "get", "ns", ""}).out, "brova-app\tnorvek/brova\nscratch\n:0\n");
  EXPECT_EQ(p.Run({"__complete", "-n", "kelt-prod", "get", "deploy", ""}).out,
            "static\tkelt-app/static\n/bare\tbrova-app/gravelo-beta\nkelt-prod/static\tkelt-app/static\n:4\n");
  EXPECT_EQ(p.Run({"__complete", "get", "pods", ""}).out, ":4\n");
  EXPECT_EQ(p.Run({"__complete", "get", "ns", "x", ""}).out, ":4\n");
}

}  // namespace
}  // namespace morlo
