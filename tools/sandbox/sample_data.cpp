#include "sample_data.h"

#include "resources/resources.h"

namespace morlo::sandbox {
namespace {

constexpr const char* kCreated = "2026-11-02T09:30:00Z";

std::string metadata(const std::string& ns, const std::string& name) {
  return "metadata:\n  name: " + name + "\n  namespace: " + ns + "\n  creationTimestamp: \"" + kCreated +
         "\"\n  labels:\n    app.kubernetes.io/managed-by: morlo\n";
}

std::string templateBody(const std::string& image) {
  return "  image: " + image +
         "\n"
         "  replicas: 2\n"
         "  env:\n"
         "  - name: LOG_LEVEL\n"
         "    value: info\n"
         "  - name: DATABASE_PASSWORD\n"
         "    secret:\n"
         "      key: db-password\n"
         "  ingress:\n"
         "  - name: web\n"
         "    subdomain: www\n"
         "    http:\n"
         "    - path: /\n"
         "      port: 8080\n"
         "  resources:\n"
         "    requests:\n"
         "      cpu: 0.5\n"
         "      memory: 256Mi\n"
         "  prometheus:\n"
         "    port: 9090\n"
         "    path: /metrics\n";
}

pb::Application app(const std::string& ns, const std::string& name, const std::string& repo,
                    const std::string& branch, const std::string& commit, const std::string& build) {
  pb::Application a;
  a.set_namespace_(ns);
  a.set_name(name);
  a.set_repository(repo);
  a.set_branch(branch);
  a.set_type(branch.empty() ? pb::Application::RELEASE : pb::Application::BRANCH);
  a.set_image("registry.morlo.example/" + repo + ":" + commit + "-" + build);
  auto* ingress = a.add_ingress();
  ingress->set_name("web");
  ingress->set_subdomain(name);
  ingress->set_domain("apps.morlo.example");
  a.set_resource(ApplicationDocument(a));
  return a;
}

pb::Deployment deployment(const std::string& ns, const std::string& name, const pb::Application& from) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  d.set_app_namespace(from.namespace_());
  d.set_app_name(from.name());
  d.set_image(from.image());
  d.set_update_strategy(pb::STABLE);
  *d.mutable_ingress() = from.ingress();
  d.set_resource(DeploymentDocument(d));
  return d;
}

pb::Namespace ns(const std::string& name, const std::string& level, const std::string& group) {
  pb::Namespace n;
  n.set_name(name);
  n.set_org_id("norvek");
  n.set_level(level);
  n.set_gitlab_group(group);
  n.set_resource("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: " + name + "\n  creationTimestamp: \"" +
                 kCreated + "\"\nstatus:\n  phase: Active\n");
  return n;
}

}  // namespace

std::string ApplicationDocument(const pb::Application& a) {
  return "apiVersion: " + resources::v1alpha2::ApiVersion() + "\nkind: Application\n" + metadata(a.namespace_(), a.name()) +
         "spec:\n" + templateBody(a.image()) + "status: {}\n";
}

std::string DeploymentDocument(const pb::Deployment& d) {
  return "apiVersion: " + resources::v1alpha2::ApiVersion() + "\nkind: Deployment\n" + metadata(d.namespace_(), d.name()) +
         "spec:\n" + templateBody(d.image()) + "  initializeFrom:\n    kind: Application\n    namespace: " +
         d.app_namespace() + "\n    name: " + d.app_name() + "\n    updateStrategy: Stable\nstatus: {}\n";
}

void AddSampleData(testing::ApiStandin& api, int extraApplications, int extraDeployments) {
  api.AddNamespace(ns("brova-app", "app", "norvek/0500-kelmo/0509-Brova"));
  api.AddNamespace(ns("brova-prod", "prod", "norvek/0500-kelmo/0509-Brova"));
  api.AddNamespace(ns("kelt-app", "app", "norvek/0600-kelt"));
  api.AddNamespace(ns("kelt-prod", "prod", "norvek/0600-kelt"));
  api.AddNamespace(ns("scratch", "app", ""));

  auto gravelo = app("brova-app", "gravelo-beta", "norvek/0500-kelmo/0509-Brova/gravelo", "staging", "4f2a9c1", "118");
  auto graveloRelease = app("brova-app", "gravelo", "norvek/0500-kelmo/0509-Brova/gravelo", "", "3e1d0b7", "112");
  auto staticSite = app("kelt-app", "static", "norvek/0600-kelt/static", "master", "a17c3de", "57");
  for (const auto& a : {gravelo, graveloRelease, staticSite}) api.AddApplication(a);
  api.AddDeployment(deployment("brova-prod", "gravelo", graveloRelease));
  api.AddDeployment(deployment("kelt-prod", "static", staticSite));

  for (int i = 0; i < extraApplications; ++i)
    api.AddApplication(app("bench-app", "app-" + std::to_string(i), "norvek/bench/app-" + std::to_string(i), "main",
                           "c0ffee" + std::to_string(i % 10), std::to_string(i)));
  for (int i = 0; i < extraDeployments; ++i)
    api.AddDeployment(deployment("bench-prod", "deploy-" + std::to_string(i), staticSite));
}

}  // namespace morlo::sandbox
