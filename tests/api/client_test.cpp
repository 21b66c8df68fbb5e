// The client handle against the API stand-in over plaintext: every method,
// filters, status texts and the per-call metadata hook.

#include "api/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/channel.h"
#include "api/status.h"
#include "support/api_standin.h"

namespace morlo::api {
namespace {

using testing::ApiStandin;

pb::Namespace makeNamespace(const std::string& name, const std::string& group = "") {
  pb::Namespace ns;
  ns.set_name(name);
  ns.set_gitlab_group(group);
  return ns;
}

pb::Application makeApp(const std::string& ns, const std::string& name) {
  pb::Application app;
  app.set_namespace_(ns);
  app.set_name(name);
  app.set_repository("group/" + name);
  app.set_branch("main");
  app.set_image("registry.example/group/" + name + ":abc123-1");
  return app;
}

pb::Deployment makeDeployment(const std::string& ns, const std::string& name, const std::string& app) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  d.set_app_namespace(ns);
  d.set_app_name(app);
  d.set_update_strategy(pb::AUTO);
  return d;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddNamespace(makeNamespace("ns1", "group"));
    server.AddNamespace(makeNamespace("ns2"));
    server.AddApplication(makeApp("ns1", "app1"));
    server.AddApplication(makeApp("ns1", "app2"));
    server.AddApplication(makeApp("ns2", "app1"));
    server.AddDeployment(makeDeployment("ns1", "dep1", "app1"));
    server.AddDeployment(makeDeployment("ns2", "dep1", "app1"));
  }

  std::unique_ptr<ApiClient> connect(MetadataHook hook = nullptr) {
    return NewApiClient(*Dial(server.Address(), true), std::move(hook));
  }

  ApiStandin server;
};

// One call of every method with a request the stand-in's sample state accepts.
struct MethodCase {
  std::string method;
  std::function<Result<void>(ApiClient&)> call;
};

template <class T>
Result<void> drop(Result<T> r) {
  if (!r) return Fail(r.error());
  return {};
}

std::vector<MethodCase> everyMethod() {
  return {
      {"PushBranch",
       [](ApiClient& c) {
         pb::PushBranchRequest r;
         r.set_repository("group/app1");
         r.set_branch("main");
         r.set_commit("def456");
         return drop(c.PushBranch(r));
       }},
      {"ListApplications", [](ApiClient& c) { return drop(c.ListApplications({})); }},
      {"ListDeployments", [](ApiClient& c) { return drop(c.ListDeployments({})); }},
      {"ListNamespaces", [](ApiClient& c) { return drop(c.ListNamespaces({})); }},
      {"RegisterApplication",
       [](ApiClient& c) {
         pb::RegisterApplicationRequest r;
         r.set_namespace_("ns2");
         r.set_name("new");
         return drop(c.RegisterApplication(r));
       }},
      {"UnregisterApplication",
       [](ApiClient& c) {
         pb::UnregisterApplicationRequest r;
         r.set_namespace_("ns1");
         r.set_name("app2");
         return drop(c.UnregisterApplication(r));
       }},
      {"ReleaseApplication",
       [](ApiClient& c) {
         pb::ReleaseApplicationRequest r;
         r.set_src_namespace("ns1");
         r.set_src_name("app1");
         r.set_dst_namespace("ns2");
         r.set_dst_name("app1-v1");
         return drop(c.ReleaseApplication(r));
       }},
      {"InstantiateDeployment",
       [](ApiClient& c) {
         pb::InstantiateDeploymentRequest r;
         r.set_app_namespace("ns1");
         r.set_app_name("app1");
         r.set_deployment_namespace("ns2");
         r.set_deployment_name("dep2");
         r.set_update_strategy(pb::STABLE);
         return drop(c.InstantiateDeployment(r));
       }},
      {"UpdateDeployment",
       [](ApiClient& c) {
         pb::UpdateDeploymentRequest r;
         r.set_namespace_("ns1");
         r.set_name("dep1");
         return drop(c.UpdateDeployment(r));
       }},
      {"DeleteDeployment",
       [](ApiClient& c) {
         pb::DeleteDeploymentRequest r;
         r.set_namespace_("ns1");
         r.set_name("dep1");
         return drop(c.DeleteDeployment(r));
       }},
  };
}

TEST_F(ClientTest, EveryMethodReachesItsPathAndSucceeds) {
  auto client = connect();
  for (const auto& m : everyMethod()) {
    server.ClearCalls();
    auto result = m.call(*client);
    ASSERT_TRUE(result) << m.method << ": " << result.error().What();
    auto calls = server.Calls();
    ASSERT_EQ(calls.size(), 1u) << m.method;
    EXPECT_EQ(calls[0].method, m.method);
    EXPECT_FALSE(calls[0].hasAuthorization) << m.method;
  }
}

TEST_F(ClientTest, AnyMethodFailsWithTheServersStatusText) {
  auto client = connect();
  for (const auto& m : everyMethod()) {
    server.FailMethod(m.method, {7, "no access to " + m.method});
    auto result = m.call(*client);
    ASSERT_FALSE(result) << m.method;
    EXPECT_EQ(result.error().What(), "rpc error: code = PermissionDenied desc = no access to " + m.method);
    EXPECT_EQ(result.error().Code(), kPermissionDenied);
  }
  // Nothing changed: every refused mutation left the state alone.
  EXPECT_EQ(server.Applications().size(), 3u);
  EXPECT_EQ(server.Deployments().size(), 2u);
}

TEST_F(ClientTest, CodesWithoutANamePrintAsNumbers) {
  server.FailMethod("ListNamespaces", {20, "odd"});
  auto result = connect()->ListNamespaces({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "rpc error: code = Code(20) desc = odd");
  EXPECT_EQ(result.error().Code(), 20);
}

TEST_F(ClientTest, ServerMessagesReachTheTextWithControlsEscaped) {
  server.FailMethod("ListNamespaces", {9, "gone\x1b]0;pwned\x07\r\nnext \xe2\x80\xae"});
  auto result = connect()->ListNamespaces({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), "rpc error: code = FailedPrecondition desc = gone^[]0;pwned^G^M^Jnext \\u202e");
}

TEST_F(ClientTest, ListFiltersMatchOnlyTheFieldsSet) {
  auto client = connect();
  auto names = [](const pb::ApplicationList& list) {
    std::vector<std::string> out;
    for (const auto& a : list.applications()) out.push_back(a.namespace_() + "/" + a.name());
    return out;
  };

  pb::ListApplicationsRequest none;   // completion: no filter at all
  pb::ListApplicationsRequest empty;  // get without arguments: a filter with nothing set
  empty.mutable_filter();
  pb::ListApplicationsRequest inNs1;
  inNs1.mutable_filter()->set_namespace_("ns1");
  pb::ListApplicationsRequest named;
  named.mutable_filter()->set_name("app1");
  pb::ListApplicationsRequest exact;
  exact.mutable_filter()->set_namespace_("ns2");
  exact.mutable_filter()->set_name("app1");

  struct Case {
    const pb::ListApplicationsRequest& request;
    bool hasFilter;
    std::vector<std::string> want;
  } cases[] = {
      {none, false, {"ns1/app1", "ns1/app2", "ns2/app1"}},
      {empty, true, {"ns1/app1", "ns1/app2", "ns2/app1"}},
      {inNs1, true, {"ns1/app1", "ns1/app2"}},
      {named, true, {"ns1/app1", "ns2/app1"}},
      {exact, true, {"ns2/app1"}},
  };
  for (const auto& c : cases) {
    server.ClearCalls();
    auto list = client->ListApplications(c.request);
    ASSERT_TRUE(list) << list.error().What();
    EXPECT_EQ(names(*list), c.want);
    ASSERT_EQ(server.Calls().size(), 1u);
    EXPECT_EQ(server.Calls()[0].hasFilter, c.hasFilter);
  }

  pb::ListDeploymentsRequest deployments;
  deployments.mutable_filter()->set_namespace_("ns2");
  auto dlist = client->ListDeployments(deployments);
  ASSERT_TRUE(dlist);
  ASSERT_EQ(dlist->deployments_size(), 1);
  EXPECT_EQ(dlist->deployments(0).namespace_(), "ns2");

  pb::ListNamespacesRequest namespaces;
  namespaces.mutable_filter()->set_name("ns1");
  auto nlist = client->ListNamespaces(namespaces);
  ASSERT_TRUE(nlist);
  ASSERT_EQ(nlist->namespaces_size(), 1);
  EXPECT_EQ(nlist->namespaces(0).gitlab_group(), "group");
  EXPECT_TRUE(server.Calls().back().hasFilter);
}

TEST_F(ClientTest, MutationsChangeTheState) {
  auto client = connect();
  for (const auto& m : everyMethod()) ASSERT_TRUE(m.call(*client)) << m.method;

  std::map<std::string, pb::Application> apps;
  for (const auto& a : server.Applications()) apps[a.namespace_() + "/" + a.name()] = a;
  ASSERT_EQ(apps.count("ns1/app2"), 0u);  // unregistered
  ASSERT_EQ(apps.count("ns2/new"), 1u);   // registered
  EXPECT_EQ(apps["ns2/new"].type(), pb::Application::BRANCH);
  ASSERT_EQ(apps.count("ns2/app1-v1"), 1u);  // released
  EXPECT_EQ(apps["ns2/app1-v1"].type(), pb::Application::RELEASE);
  // The push built a new image of the tracked branch.
  EXPECT_EQ(apps["ns1/app1"].image(), "registry.example/group/app1:def456-1");
  ASSERT_EQ(server.Pushes().size(), 1u);

  std::map<std::string, pb::Deployment> deps;
  for (const auto& d : server.Deployments()) deps[d.namespace_() + "/" + d.name()] = d;
  EXPECT_EQ(deps.count("ns1/dep1"), 0u);  // deleted
  ASSERT_EQ(deps.count("ns2/dep2"), 1u);  // instantiated
  EXPECT_EQ(deps["ns2/dep2"].update_strategy(), pb::STABLE);
  EXPECT_EQ(deps["ns2/dep2"].image(), "registry.example/group/app1:def456-1");
  // An auto-updating deployment of the pushed branch follows the new build.
  EXPECT_EQ(deps["ns2/dep1"].image(), "registry.example/group/app1:def456-1");
}

TEST_F(ClientTest, MutationsRefuseMissingAndDuplicateObjects) {
  auto client = connect();
  pb::DeleteDeploymentRequest del;
  del.set_namespace_("ns1");
  del.set_name("nope");
  auto r1 = client->DeleteDeployment(del);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().What(), "rpc error: code = NotFound desc = deployment ns1/nope not found");

  pb::RegisterApplicationRequest reg;
  reg.set_namespace_("ns1");
  reg.set_name("app1");
  auto r2 = client->RegisterApplication(reg);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().Code(), kAlreadyExists);

  reg.set_namespace_("ghost");
  auto r3 = client->RegisterApplication(reg);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().Code(), kNotFound);
}

TEST_F(ClientTest, InstantiateAppliesTheRequestToAnExistingDeployment) {
  auto client = connect();
  pb::InstantiateDeploymentRequest r;
  r.set_app_namespace("ns1");
  r.set_app_name("app1");
  r.set_deployment_namespace("ns1");
  r.set_deployment_name("dep1");
  r.set_update_strategy(pb::MANUAL);
  r.set_app_patch("replicas: 2\n");
  auto* env = r.add_env_patch();
  env->set_name("TOKEN");
  env->set_type(pb::EnvVar::SECRET);
  env->set_key("token");
  env->set_value("s3cr3t");
  ASSERT_TRUE(client->InstantiateDeployment(r));

  pb::ListDeploymentsRequest list;
  list.mutable_filter()->set_namespace_("ns1");
  list.mutable_filter()->set_name("dep1");
  auto got = client->ListDeployments(list);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->deployments_size(), 1);
  const auto& d = got->deployments(0);
  EXPECT_EQ(d.update_strategy(), pb::MANUAL);
  EXPECT_EQ(d.app_patch(), "replicas: 2\n");
  ASSERT_EQ(d.env_size(), 1);
  EXPECT_EQ(d.env(0).key(), "token");
  EXPECT_EQ(d.env(0).type(), pb::EnvVar::SECRET);
}

TEST_F(ClientTest, HookHeadersGoOutOnEveryCall) {
  int asked = 0;
  auto client = connect([&]() -> Result<Metadata> {
    ++asked;
    return Metadata{{"authorization", "Bearer token-" + std::to_string(asked)}};
  });
  ASSERT_TRUE(client->ListNamespaces({}));
  ASSERT_TRUE(client->ListApplications({}));
  auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(calls[0].hasAuthorization);
  EXPECT_EQ(calls[0].authorization, "Bearer token-1");
  EXPECT_EQ(calls[1].authorization, "Bearer token-2");
}

TEST_F(ClientTest, FailingHookFailsTheCallUnauthenticatedAndSendsNothing) {
  auto client = connect([]() -> Result<Metadata> { return Fail("login aborted by the user"); });
  for (const auto& m : everyMethod()) {
    auto result = m.call(*client);
    ASSERT_FALSE(result) << m.method;
    EXPECT_EQ(result.error().What(),
              "rpc error: code = Unauthenticated desc = transport: per-RPC creds failed due to error: "
              "login aborted by the user");
    EXPECT_EQ(result.error().Code(), kUnauthenticated);
    ASSERT_NE(result.error().Cause(), nullptr);
    EXPECT_EQ(result.error().Cause()->What(), "login aborted by the user");
  }
  EXPECT_TRUE(server.Calls().empty());
}

TEST_F(ClientTest, HeadersGRpcCannotSendFailTheCallInsteadOfTheProcess) {
  struct Case {
    Metadata headers;
    std::string error;  // empty: the call goes out
  } cases[] = {
      {{{"Authorization", "Bearer t"}}, ""},  // names go out lower-cased
      {{{"trace-bin", "\x01\xff"}}, ""},      // binary headers carry any octet
      {{{"authorization", "Bearer a\nb"}},
       "rpc error: code = Internal desc = header key \"authorization\" contains value with non-printable ASCII "
       "characters"},
      {{{"authorization", "Bearer \xc3\xa9"}},
       "rpc error: code = Internal desc = header key \"authorization\" contains value with non-printable ASCII "
       "characters"},
      {{{"x y", "v"}},
       "rpc error: code = Internal desc = header key \"x y\" contains illegal characters not in [0-9a-z-_.]"},
  };
  for (const auto& c : cases) {
    server.ClearCalls();
    auto client = connect([&]() -> Result<Metadata> { return c.headers; });
    auto result = client->ListNamespaces({});
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().What();
      ASSERT_EQ(server.Calls().size(), 1u);
      if (c.headers[0].first == "Authorization") {
        EXPECT_EQ(server.Calls()[0].authorization, "Bearer t");
      }
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), c.error);
      EXPECT_TRUE(server.Calls().empty());
    }
  }
}

TEST_F(ClientTest, ServerRefusingTheTokenIsAnOrdinaryStatus) {
  ApiStandin guarded({.authorize = [](const std::string& authorization) {
    if (authorization == "Bearer good") return testing::ApiStatus{};
    return testing::ApiStatus{kUnauthenticated, "invalid token"};
  }});
  auto bad = NewApiClient(*Dial(guarded.Address(), true), []() -> Result<Metadata> {
    return Metadata{{"authorization", "Bearer bad"}};
  });
  auto r = bad->ListApplications({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "rpc error: code = Unauthenticated desc = invalid token");
  auto good = NewApiClient(*Dial(guarded.Address(), true), []() -> Result<Metadata> {
    return Metadata{{"authorization", "Bearer good"}};
  });
  EXPECT_TRUE(good->ListApplications({}));
}

TEST(StandinTest, StartReportsAPortInUse) {
  ApiStandin first;
  auto second = ApiStandin::Start({.port = first.Port()});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().What(), "API stand-in: cannot listen on " + first.Address());
  auto third = ApiStandin::Start();
  ASSERT_TRUE(third) << third.error().What();
  EXPECT_TRUE(NewApiClient(*Dial((*third)->Address(), true))->ListApplications({}));
}

TEST(StatusTest, CanonicalCodeNames) {
  const char* names[] = {"OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
                         "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                         "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
                         "DataLoss", "Unauthenticated"};
  for (int code = 0; code <= 16; ++code) EXPECT_EQ(CodeName(code), names[code]);
  EXPECT_EQ(CodeName(17), "Code(17)");
  EXPECT_EQ(CodeName(-1), "Code(-1)");
  Error e = StatusError(kNotFound, "application ns1/app1 not found");
  EXPECT_EQ(e.What(), "rpc error: code = NotFound desc = application ns1/app1 not found");
  EXPECT_EQ(e.Code(), kNotFound);
}

}  // namespace
}  // namespace morlo::api
