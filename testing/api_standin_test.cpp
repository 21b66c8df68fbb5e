// The API stand-in itself: what its lists select, how calls change its
// state, what it refuses, and where it listens.

#include <gtest/gtest.h>

#include <map>

#include "api/channel.h"
#include "api/client.h"
#include "api/status.h"
#include "testing/api_sample.h"
#include "testing/api_standin.h"

namespace morlo::testing {
namespace {

using api::Dial;
using api::kAlreadyExists;
using api::kNotFound;
using api::NewApiClient;

class StandinState : public ::testing::Test {
 protected:
  void SetUp() override { AddSampleState(server); }

  std::unique_ptr<ApiClient> connect() { return NewApiClient(*Dial(server.Address(), true, Environment::Process())); }

  ApiStandin server;
};

TEST_F(StandinState, ListFiltersMatchOnlyTheFieldsSet) {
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

TEST_F(StandinState, MutationsChangeTheState) {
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

TEST_F(StandinState, MutationsRefuseMissingAndDuplicateObjects) {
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

TEST_F(StandinState, InstantiateAppliesTheRequestToAnExistingDeployment) {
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

TEST(StandinTest, StartReportsAPortInUse) {
  ApiStandin first;
  auto second = ApiStandin::Start({.port = first.Port()});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().What(), "API stand-in: cannot listen on " + first.Address());
  auto third = ApiStandin::Start();
  ASSERT_TRUE(third) << third.error().What();
  EXPECT_TRUE(NewApiClient(*Dial((*third)->Address(), true, Environment::Process()))->ListApplications({}));
}

}  // namespace
}  // namespace morlo::testing
