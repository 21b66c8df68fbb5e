#pragma once
// A small sample state for the API stand-in and one call of every method
// that it accepts: shared by the tests of the client handle and those of the
// stand-in itself.

#include <functional>
#include <string>
#include <vector>

#include "api/client.h"
#include "testing/api_standin.h"

namespace morlo::testing {

using api::ApiClient;

inline pb::Namespace makeNamespace(const std::string& name, const std::string& group = "") {
  pb::Namespace ns;
  ns.set_name(name);
  ns.set_gitlab_group(group);
  return ns;
}

inline pb::Application makeApp(const std::string& ns, const std::string& name) {
  pb::Application app;
  app.set_namespace_(ns);
  app.set_name(name);
  app.set_repository("group/" + name);
  app.set_branch("main");
  app.set_image("registry.example/group/" + name + ":abc123-1");
  return app;
}

inline pb::Deployment makeDeployment(const std::string& ns, const std::string& name, const std::string& app) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  d.set_app_namespace(ns);
  d.set_app_name(app);
  d.set_update_strategy(pb::AUTO);
  return d;
}

// Namespaces ns1 (GitLab group "group") and ns2; applications ns1/app1,
// ns1/app2 and ns2/app1; deployments ns1/dep1 and ns2/dep1 of app1.
inline void AddSampleState(ApiStandin& server) {
  server.AddNamespace(makeNamespace("ns1", "group"));
  server.AddNamespace(makeNamespace("ns2"));
  server.AddApplication(makeApp("ns1", "app1"));
  server.AddApplication(makeApp("ns1", "app2"));
  server.AddApplication(makeApp("ns2", "app1"));
  server.AddDeployment(makeDeployment("ns1", "dep1", "app1"));
  server.AddDeployment(makeDeployment("ns2", "dep1", "app1"));
}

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

inline std::vector<MethodCase> everyMethod() {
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

}  // namespace morlo::testing
