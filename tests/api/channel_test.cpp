// The channel: TLS against a throwaway CA named by SSL_CERT_FILE or
// SSL_CERT_DIR, large answers, and an unreachable server.

#include "api/channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "api/client.h"
#include "api/status.h"
#include "testing/api_standin.h"
#include "testing/process.h"

namespace morlo::api {
namespace {

using testing::ApiStandin;
using testing::ApiStandinTls;
using testing::CertificateOptions;
using testing::ScopedEnv;

Result<Metadata> bearer() { return Metadata{{"authorization", "Bearer tls-token"}}; }

class TlsTest : public ::testing::Test {
 protected:
  std::shared_ptr<const ApiStandinTls> tls = std::make_shared<ApiStandinTls>(ApiStandinTls::Generate());
  ApiStandin server{{.tls = tls}};
  testing::TempDir dir;
  ScopedEnv noDir{"SSL_CERT_DIR", std::nullopt};
};

TEST_F(TlsTest, TrustsTheCaOfSslCertFile) {
  ScopedEnv file("SSL_CERT_FILE", dir.Write("ca.pem", tls->caPem));
  // The certificate names both; the host part of the target is what is checked.
  for (std::string host : {"localhost", "127.0.0.1"}) {
    auto client = NewApiClient(*Dial(host + ":" + std::to_string(server.Port()), false, Environment::Process()), bearer);
    auto result = client->ListNamespaces({});
    ASSERT_TRUE(result) << host << ": " << result.error().What();
  }
  auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization, "Bearer tls-token");
}

// Where the test's authority is trusted from; the system's roots are always there.
enum class Trust { File, Dir, HashedDir, OtherAuthority };

// The trust store against one server each: what it accepts and what it
// refuses, and for which reason.
TEST(TlsTrustTest, AcceptsAndRefusesAsATlsClientShould) {
  const long day = 24 * 3600;
  struct Case {
    const char* name;
    CertificateOptions certs;
    Trust trust;
    std::string host;
    const char* refusal;  // part of the error text; nullptr: accepted
  } cases[] = {
      {"through SSL_CERT_FILE alone", {}, Trust::File, "127.0.0.1", nullptr},
      {"through SSL_CERT_DIR alone, hashed", {}, Trust::HashedDir, "localhost", nullptr},
      {"through SSL_CERT_DIR alone, plain files", {}, Trust::Dir, "127.0.0.1", nullptr},
      {"through an intermediate", {.intermediate = true}, Trust::File, "localhost", nullptr},
      {"through an intermediate, hashed directory", {.intermediate = true}, Trust::HashedDir, "127.0.0.1", nullptr},
      {"unknown authority", {}, Trust::OtherAuthority, "127.0.0.1", "unable to get local issuer certificate"},
      {"unknown authority of an intermediate", {.intermediate = true}, Trust::OtherAuthority, "localhost",
       "unable to get local issuer certificate"},
      {"name not among the alternative names", {.names = {"api.example.test"}}, Trust::File, "localhost",
       "hostname mismatch"},
      {"address not among the alternative names", {.names = {"localhost"}}, Trust::File, "127.0.0.1",
       "IP address mismatch"},
      {"name only in the common name", {.names = {"localhost"}, .commonNameOnly = true}, Trust::File, "localhost",
       "hostname mismatch"},
      {"address only in the common name", {.names = {"127.0.0.1"}, .commonNameOnly = true}, Trust::File,
       "127.0.0.1", "IP address mismatch"},
      {"expired", {.notBefore = -2 * day, .notAfter = -day}, Trust::File, "127.0.0.1", "certificate has expired"},
      {"not yet valid", {.notBefore = day, .notAfter = 2 * day}, Trust::File, "127.0.0.1",
       "certificate is not yet valid"},
      {"self-signed leaf", {.selfSigned = true}, Trust::File, "127.0.0.1", "self-signed certificate"},
      {"leaf for client authentication only", {.extendedKeyUsage = "clientAuth"}, Trust::File, "127.0.0.1",
       "unsuitable certificate purpose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tls = std::make_shared<ApiStandinTls>(ApiStandinTls::Make(c.certs));
    ApiStandin server({.tls = tls});
    testing::TempDir dir;
    std::optional<std::string> file, dirs;
    switch (c.trust) {
      case Trust::File:
        // Other blocks beside the certificate are passed over.
        file = dir.Write("bundle.pem", ApiStandinTls::Generate().caPem + tls->keyPem + tls->caPem);
        break;
      case Trust::Dir:
        dirs = dir.path() + "/missing:" + dir.path() + "/certs";
        dir.Write("certs/notes.txt", "not a certificate\n");
        dir.Write("certs/test-ca.pem", tls->caPem);
        break;
      case Trust::HashedDir:
        dirs = dir.path() + "/hashed";
        dir.Write("hashed/" + testing::HashedName(tls->caPem), tls->caPem);
        break;
      case Trust::OtherAuthority: {
        // Same name as the server's authority, another key.
        file = dir.Write("other.pem", ApiStandinTls::Make(c.certs).caPem);
        break;
      }
    }
    ScopedEnv fileEnv("SSL_CERT_FILE", file);
    ScopedEnv dirEnv("SSL_CERT_DIR", dirs);
    auto result = NewApiClient(*Dial(c.host + ":" + std::to_string(server.Port()), false, Environment::Process()), bearer)
                      ->ListNamespaces({});
    if (!c.refusal) {
      EXPECT_TRUE(result) << result.error().What();
      EXPECT_EQ(server.Calls().size(), 1u);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Code(), kUnavailable);
    EXPECT_TRUE(result.error().What().starts_with("rpc error: code = Unavailable desc = ")) << result.error().What();
    EXPECT_NE(result.error().What().find(c.refusal), std::string::npos) << result.error().What();
    EXPECT_TRUE(server.Calls().empty());
  }
}

TEST(LargeAnswerTest, ListsBeyondFourMebibytesArrive) {
  ApiStandin server;
  const std::string resource(64 * 1024, 'x');
  for (int i = 0; i < 100; ++i) {
    pb::Deployment d;
    d.set_namespace_("ns");
    d.set_name("dep" + std::to_string(i));
    d.set_resource(resource);
    server.AddDeployment(d);
  }
  auto list = NewApiClient(*Dial(server.Address(), true, Environment::Process()))->ListDeployments({});
  ASSERT_TRUE(list) << list.error().What();
  EXPECT_EQ(list->deployments_size(), 100);
  EXPECT_GT(list->ByteSizeLong(), 6u << 20);
}

TEST(UnreachableTest, ACallToAClosedPortFailsUnavailable) {
  int port;
  {
    ApiStandin gone;
    port = gone.Port();
  }
  auto result =
      NewApiClient(*Dial("127.0.0.1:" + std::to_string(port), true, Environment::Process()))->ListApplications({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Code(), kUnavailable);
  EXPECT_TRUE(result.error().What().starts_with("rpc error: code = Unavailable desc = ")) << result.error().What();
}

}  // namespace
}  // namespace morlo::api
