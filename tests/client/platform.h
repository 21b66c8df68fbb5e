#pragma once
// A platform for end-to-end runs: the API server stand-in (over TLS from the
// test authority) with a few objects, an identity provider with a service
// account, and morloctl set up to reach both.

#include <memory>

#include "e2e.h"
#include "testing/api_standin.h"
#include "testing/idp.h"
#include "testing/test_ca.h"

namespace morlo::testing {

namespace pb = ::norvek::morlo::api;

// The test authority's server certificate, so that morloctl trusts the stand-in.
inline std::shared_ptr<const ApiStandinTls> testTls() {
  return std::make_shared<ApiStandinTls>(TestCertificates());
}

inline pb::Application app(std::string ns, std::string name, std::string repo, std::string branch) {
  pb::Application a;
  a.set_namespace_(ns);
  a.set_name(name);
  a.set_repository(repo);
  a.set_branch(branch);
  return a;
}

inline pb::Deployment deployment(std::string ns, std::string name, std::string appNs, std::string appName) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  d.set_app_namespace(appNs);
  d.set_app_name(appName);
  return d;
}

inline pb::Namespace ns(std::string name, std::string group) {
  pb::Namespace n;
  n.set_name(name);
  n.set_gitlab_group(group);
  return n;
}

inline void fill(ApiStandin& api) {
  api.AddApplication(app("brova-app", "gravelo-beta", "norvek/gravelo", "staging"));
  api.AddApplication(app("", "loose", "norvek/loose", "main"));
  api.AddApplication(app("kelt-app", "static", "norvek/static", "master"));
  api.AddDeployment(deployment("kelt-prod", "static", "kelt-app", "static"));
  api.AddDeployment(deployment("", "bare", "brova-app", "gravelo-beta"));
  api.AddNamespace(ns("brova-app", "norvek/brova"));
  api.AddNamespace(ns("scratch", ""));
}

// A platform over TLS with a service account, and morloctl set up to reach both.
struct Platform {
  IdentityProvider idp;
  ApiStandin api{ApiStandinOptions{.tls = testTls()}};
  Morloctl m;

  Platform() {
    idp.AddServiceAccount("ci-bot", "s3cret");
    fill(api);
    m.env["MORLOCTL_IDP_URL"] = idp.BaseURL();
    m.env["SSL_CERT_FILE"] = TestCertificates().caFile;
    m.home.Write(".morloctl/config", "endpoints:\n- name: local\n  domain: " + api.Address() + "\n");
  }
  ProcessResult Run(std::vector<std::string> args) {
    // In a completion request the words as typed follow the request's own name.
    bool completing = !args.empty() && args[0].starts_with("__complete");
    args.insert(args.begin() + (completing ? 1 : 0), {"--username", "ci-bot", "--password", "s3cret"});
    return m.Run(args);
  }
};

}  // namespace morlo::testing
