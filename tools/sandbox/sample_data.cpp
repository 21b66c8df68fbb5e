#include "sample_data.h"

#include "resources/resources.h"

namespace morlo::sandbox {
namespace {

// One fixed time for all documents, so they do not change from run to run. The documents put it in
// quotes, since YAML may take a bare one for a timestamp instead of text.
constexpr const char* kCreated = "2026-11-02T09:30:00Z";

// MORLOCTL_API_GROUP of the sandbox's own environment, as the client reads its own.
std::string apiVersion() { return resources::v1alpha2::ApiVersion(Environment::Process()); }

std::string metadata(const std::string& ns, const std::string& name) {
  // The values go in without quotes, so names must be plain YAML words: a namespace called "no"
  // could read back as false. The block starts at the left margin and ends with a line break, so
  // the caller can go straight on with "spec:".
  return "metadata:\n  name: " + name + "\n  namespace: " + ns + "\n  creationTimestamp: \"" + kCreated +
         "\"\n  labels:\n    app.kubernetes.io/managed-by: morlo\n";
}

std::string templateBody(const std::string& image) {
  // Every line is indented by two or more, because the text belongs directly under "spec:". It
  // ends with a line break and stays open, so a caller can add further keys at the same indent, as
  // DeploymentDocument does.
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
  // An empty branch is what marks a release; any other value makes a branch application.
  a.set_type(branch.empty() ? pb::Application::RELEASE : pb::Application::BRANCH);
  // The static site, for example, gets registry.morlo.example/norvek/0600-kelt/static:a17c3de-57.
  a.set_image("registry.morlo.example/" + repo + ":" + commit + "-" + build);
  auto* ingress = a.add_ingress();
  ingress->set_name("web");
  ingress->set_subdomain(name);
  ingress->set_domain("apps.morlo.example");
  // Comes last because the document is made from the namespace, name and image set above.
  a.set_resource(ApplicationDocument(a));
  return a;
}

pb::Deployment deployment(const std::string& ns, const std::string& name, const pb::Application& from) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  // The application's namespace and name are kept apart from the deployment's own, which may
  // differ: the sample deployments live in a prod namespace and follow an application in an app
  // namespace.
  d.set_app_namespace(from.namespace_());
  d.set_app_name(from.name());
  d.set_image(from.image());
  d.set_update_strategy(pb::STABLE);
  *d.mutable_ingress() = from.ingress();
  // The document names the image and the application followed, so those fields must be set by now.
  d.set_resource(DeploymentDocument(d));
  return d;
}

pb::Namespace ns(const std::string& name, const std::string& level, const std::string& group) {
  pb::Namespace n;
  n.set_name(name);
  n.set_org_id("norvek");
  n.set_level(level);
  n.set_gitlab_group(group);
  // Written out here and not through metadata(), as a namespace has no namespace of its own. The
  // level and group appear only in the message, not in the document.
  n.set_resource("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: " + name + "\n  creationTimestamp: \"" +
                 kCreated + "\"\nstatus:\n  phase: Active\n");
  return n;
}

// A deployment document the size of a real one (about 3.5 KB): labels and
// annotations, env with secrets and multi-line values, ingresses with cnames
// and annotations, probes, resources and the application it follows.
std::string richDeploymentDocument(const pb::Deployment& d) {
  std::string ns = d.namespace_(), name = d.name();
  // The last part of the uid is 100000000000 plus the length of the name, which keeps it at twelve
  // digits: "deploy-0" has 8 characters and gives 100000000008. Names of equal length share a uid.
  // The lines of multi-line env values are indented deeper than their key, since that indent is
  // what keeps them inside the YAML literal block. The application's namespace and name come from
  // the message, so they must be set before this is called.
  return "apiVersion: " + apiVersion() + "\nkind: Deployment\nmetadata:\n  name: " + name +
         "\n  namespace: " + ns + "\n  creationTimestamp: \"" + kCreated +
         "\"\n  uid: 5f0c2b7e-8d1a-4c3e-9b7f-" + std::to_string(100000000000 + d.name().size()) +
         "\n  resourceVersion: \"48213377\"\n  generation: 7\n"
         "  labels:\n    app.kubernetes.io/name: " + name +
         "\n    app.kubernetes.io/instance: " + name + "-" + ns +
         "\n    app.kubernetes.io/managed-by: morlo\n    morlo.norvek.io/tier: production\n"
         "    morlo.norvek.io/team: platform-services\n"
         "  annotations:\n    morlo.norvek.io/last-applied-by: ci-bot\n"
         "    morlo.norvek.io/change-cause: \"Release 2026.12 with the new billing export and the reworked search "
         "index, rolled out in three waves across all regions\"\n"
         "spec:\n  image: " + d.image() +
         "\n  replicas: 3\n"
         "  livenessProbe:\n    httpGet:\n      path: /healthz\n      port: 8080\n      scheme: HTTP\n"
         "    initialDelaySeconds: 10\n    periodSeconds: 15\n    timeoutSeconds: 2\n    failureThreshold: 3\n"
         "  readinessProbe:\n    httpGet:\n      path: /ready\n      port: 8080\n    periodSeconds: 5\n"
         "  startupProbe:\n    tcpSocket:\n      port: 8080\n    failureThreshold: 30\n    periodSeconds: 2\n"
         "  env:\n"
         "  - name: LOG_LEVEL\n    value: info\n"
         "  - name: FEATURE_FLAGS\n    value: \"billing-export,search-v2,dark-mode\"\n"
         "  - name: JAVA_OPTS\n    value: \"-Xms256m -Xmx768m -XX:+UseG1GC -XX:MaxGCPauseMillis=200\"\n"
         "  - name: NGINX_SNIPPET\n    value: |\n      location /static/ {\n        expires 30d;\n"
         "        add_header Cache-Control \"public\";\n      }\n"
         "  - name: DATABASE_PASSWORD\n    secret:\n      key: db-password\n      create: random\n"
         "  - name: SMTP_PASSWORD\n    secret:\n      key: smtp-password\n"
         "  - name: POD_NAME\n    valueFrom:\n      fieldRef:\n        fieldPath: metadata.name\n"
         "  - name: CACHE_URL\n    value: redis://cache.internal:6379/0\n"
         "  - name: SEARCH_URL\n    value: https://search.internal.example/api/v2\n"
         "  - name: BILLING_EXPORT_SCHEDULE\n    value: \"0 3 * * *\"\n"
         "  - name: S3_SECRET_KEY\n    secret:\n      key: s3-secret-key\n"
         "  - name: OIDC_CLIENT_SECRET\n    secret:\n      key: oidc-client-secret\n      create: random\n"
         "  - name: GREETING\n    value: |\n      Welcome to the service.\n      Support: support@example.com\n"
         "  postgres:\n  - name: main\n    database:\n      name: " + name + "-db\n"
         "  ingress:\n"
         "  - name: web\n    subdomain: " + name + "\n    cnames:\n    - " + name +
         ".example.com\n    - www." + name + ".example.com\n"
         "    annotations:\n      nginx.ingress.kubernetes.io/proxy-body-size: 64m\n"
         "      nginx.ingress.kubernetes.io/proxy-read-timeout: \"120\"\n"
         "    http:\n    - path: /\n      port: 8080\n    - path: /api\n      port: 8081\n"
         "  - name: rpc\n    subdomain: " + name + "-rpc\n    grpc:\n    - port: 9000\n    grpc-web:\n    - port: 9001\n"
         "  resources:\n    requests:\n      cpu: 0.25\n      memory: 512Mi\n    limits:\n      cpu: \"2\"\n"
         "      memory: 1Gi\n"
         "  servis:\n    provides:\n    - name: " + name + "\n      ingress: web\n      ssl: true\n"
         "    consumes:\n    - name: billing\n    - name: search\n"
         "  nodeSelector:\n    kubernetes.io/arch: amd64\n"
         "  tolerations:\n  - key: dedicated\n    operator: Equal\n    value: apps\n    effect: NoSchedule\n"
         "  prometheus:\n    port: 9090\n    path: /metrics\n"
         "  sidecar:\n  - name: log-shipper\n    template: fluent-bit\n    values:\n      target: loki\n"
         "  initializeFrom:\n    kind: Application\n    namespace: " + d.app_namespace() + "\n    name: " +
         d.app_name() + "\n    updateStrategy: Stable\n    update: true\n"
         "status:\n  stale: true\n";
}

}  // namespace

std::string ApplicationDocument(const pb::Application& a) {
  // The status is an explicit empty object, since a bare "status:" would read as null.
  return "apiVersion: " + apiVersion() + "\nkind: Application\n" + metadata(a.namespace_(), a.name()) +
         "spec:\n" + templateBody(a.image()) + "status: {}\n";
}

std::string DeploymentDocument(const pb::Deployment& d) {
  // initializeFrom is indented by two, which places it inside spec, right after the keys from
  // templateBody. It names the application that the deployment follows.
  return "apiVersion: " + apiVersion() + "\nkind: Deployment\n" + metadata(d.namespace_(), d.name()) +
         "spec:\n" + templateBody(d.image()) + "  initializeFrom:\n    kind: Application\n    namespace: " +
         d.app_namespace() + "\n    name: " + d.app_name() + "\n    updateStrategy: Stable\nstatus: {}\n";
}

// The fixed samples are added on every call. The two counts only add bulk on top, and zero or less
// adds none.
void AddSampleData(testing::ApiStandin& api, int extraApplications, int extraDeployments) {
  api.AddNamespace(ns("brova-app", "app", "norvek/0500-kelmo/0509-Brova"));
  api.AddNamespace(ns("brova-prod", "prod", "norvek/0500-kelmo/0509-Brova"));
  api.AddNamespace(ns("kelt-app", "app", "norvek/0600-kelt"));
  api.AddNamespace(ns("kelt-prod", "prod", "norvek/0600-kelt"));
  // The one namespace without a GitLab group.
  api.AddNamespace(ns("scratch", "app", ""));

  // The first two applications share a repository. This one has the branch "staging" and becomes a
  // branch application, while the next has an empty branch and becomes a release.
  auto gravelo = app("brova-app", "gravelo-beta", "norvek/0500-kelmo/0509-Brova/gravelo", "staging", "4f2a9c1", "118");
  auto graveloRelease = app("brova-app", "gravelo", "norvek/0500-kelmo/0509-Brova/gravelo", "", "3e1d0b7", "112");
  auto staticSite = app("kelt-app", "static", "norvek/0600-kelt/static", "master", "a17c3de", "57");
  for (const auto& a : {gravelo, graveloRelease, staticSite}) api.AddApplication(a);
  // Follows the release and not the beta, so it takes over the release's image and ingress.
  api.AddDeployment(deployment("brova-prod", "gravelo", graveloRelease));
  api.AddDeployment(deployment("kelt-prod", "static", staticSite));

  // The remainder adds a single digit to "c0ffee", so the commit always has seven characters, like
  // those of the fixed samples, and repeats after ten applications.
  for (int i = 0; i < extraApplications; ++i)
    api.AddApplication(app("bench-app", "app-" + std::to_string(i), "norvek/bench/app-" + std::to_string(i), "main",
                           "c0ffee" + std::to_string(i % 10), std::to_string(i)));
  for (int i = 0; i < extraDeployments; ++i) {
    auto d = deployment("bench-prod", "deploy-" + std::to_string(i), staticSite);
    // Replaces the short document that deployment() has already stored. It has to happen before
    // AddDeployment is given the message.
    d.set_resource(richDeploymentDocument(d));
    api.AddDeployment(d);
  }
}

}  // namespace morlo::sandbox
