// The trust store's server check without a network: names, addresses and
// chains that reach it in forms a handshake rarely shows.

#include "net/trust.h"

#include <gtest/gtest.h>

#include "testing/certificates.h"
#include "testing/process.h"

namespace morlo::tls {
namespace {

using testing::CertificateOptions;
using testing::Certificates;

TEST(VerifyServerChain, NamesAddressesAndChains) {
  struct Case {
    const char* name;
    CertificateOptions certs;
    std::string host;
    const char* refusal;  // part of the error text; nullptr: accepted
  } cases[] = {
      {"IPv6 address in brackets", {.names = {"::1"}}, "[::1]", nullptr},
      {"IPv6 address bare", {.names = {"::1"}}, "::1", nullptr},
      {"IPv6 address not named", {.names = {"127.0.0.1"}}, "[::1]", "IP address mismatch"},
      {"name in another letter case", {.names = {"api.example.test"}}, "API.Example.test", nullptr},
      {"wildcard for one label", {.names = {"*.example.test"}}, "api.example.test", nullptr},
      {"wildcard for two labels", {.names = {"*.example.test"}}, "a.api.example.test", "hostname mismatch"},
      {"partial wildcard", {.names = {"a*.example.test"}}, "api.example.test", "hostname mismatch"},
      {"no host to check", {}, "", "no server name to check the certificate against"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Certificates certs = Certificates::Make(c.certs);
    testing::TempDir dir;
    TrustStore store = NewTrustStore(Environment::Of({{"SSL_CERT_FILE", dir.Write("ca.pem", certs.caPem)}}));
    auto result = VerifyServerChain(store.get(), certs.certPem, c.host);
    if (!c.refusal) {
      EXPECT_TRUE(result) << result.error().What();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), std::string("tls: failed to verify certificate: ") + c.refusal);
    }
  }
}

TEST(VerifyServerChain, RefusesWhatIsNoChain) {
  Certificates certs = Certificates::Generate();
  testing::TempDir dir;
  TrustStore store = NewTrustStore(Environment::Of({{"SSL_CERT_FILE", dir.Write("ca.pem", certs.caPem)}}));
  for (std::string chain : {std::string(), std::string("garbage"), certs.keyPem}) {
    auto result = VerifyServerChain(store.get(), chain, "localhost");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().What(), "tls: failed to verify certificate: the server presented no certificate");
  }
  // The leaf alone is enough when the authority signed it directly.
  EXPECT_TRUE(VerifyServerChain(store.get(), certs.certPem, "localhost"));
}

}  // namespace
}  // namespace morlo::tls
