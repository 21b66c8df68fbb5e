#pragma once
// A platform for end-to-end runs: the API server stand-in (over TLS from the
// test authority) with a few objects, an identity provider with a service
// account, and morloctl set up to reach both.

#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "objects.h"
#include "testing/idp.h"
#include "testing/test_ca.h"

namespace morlo::testing {

// The test authority's server certificate, so that morloctl trusts the stand-in.
inline std::shared_ptr<const ApiStandinTls> testTls() {
  return std::make_shared<ApiStandinTls>(TestCertificates());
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
