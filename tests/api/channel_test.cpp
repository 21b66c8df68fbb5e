// The channel: TLS against a throwaway CA named by SSL_CERT_FILE or
// SSL_CERT_DIR, large answers, and an unreachable server.

#include "api/channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "api/client.h"
#include "api/status.h"
#include "support/api_standin.h"
#include "support/process.h"

namespace morlo::api {
namespace {

using testing::ApiStandin;
using testing::ApiStandinTls;

// Sets or unsets an environment variable for the scope of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
    auto client = NewApiClient(Dial(host + ":" + std::to_string(server.Port()), false), bearer);
    auto result = client->ListNamespaces({});
    ASSERT_TRUE(result) << host << ": " << result.error().What();
  }
  auto calls = server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization, "Bearer tls-token");
}

TEST_F(TlsTest, TrustsTheCasOfSslCertDir) {
  ScopedEnv file("SSL_CERT_FILE", std::nullopt);
  ScopedEnv dirs("SSL_CERT_DIR", dir.path() + "/missing:" + dir.path() + "/certs");
  dir.Write("certs/test-ca.pem", tls->caPem);
  auto client = NewApiClient(Dial(server.Address(), false));
  auto result = client->ListApplications({});
  EXPECT_TRUE(result) << result.error().What();
}

TEST_F(TlsTest, RefusesAServerOfAnUnknownCa) {
  ScopedEnv file("SSL_CERT_FILE", dir.Write("other.pem", ApiStandinTls::Generate().caPem));
  auto result = NewApiClient(Dial(server.Address(), false), bearer)->ListApplications({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Code(), kUnavailable);
  EXPECT_TRUE(result.error().What().starts_with("rpc error: code = Unavailable desc = ")) << result.error().What();
  EXPECT_TRUE(server.Calls().empty());
}

TEST(TlsHostTest, RefusesACertificateForAnotherHost) {
  auto tls = std::make_shared<ApiStandinTls>(ApiStandinTls::Generate({"api.example.test"}));
  ApiStandin server({.tls = tls});
  testing::TempDir dir;
  ScopedEnv file("SSL_CERT_FILE", dir.Write("ca.pem", tls->caPem));
  auto result = NewApiClient(Dial(server.Address(), false), bearer)->ListApplications({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Code(), kUnavailable);
  EXPECT_TRUE(server.Calls().empty());
}

TEST(TrustedRootsTest, AddsTheCertificatesOfTheEnvironmentOnceEach) {
  testing::TempDir dir;
  auto a = ApiStandinTls::Generate();
  auto b = ApiStandinTls::Generate();
  // A file mixing certificates and a private key: only certificates are trusted.
  ScopedEnv file("SSL_CERT_FILE", dir.Write("bundle.pem", a.caPem + a.keyPem + a.caPem));
  ScopedEnv dirs("SSL_CERT_DIR", dir.path() + "/d1:" + dir.path() + "/d2");
  dir.Write("d1/a.pem", a.caPem);
  dir.Write("d2/b.pem", b.caPem);
  dir.Write("d2/notes.txt", "not a certificate\n");
  std::filesystem::create_symlink("b.pem", dir.path() + "/d2/0badc0de.0");
  std::string pem = TrustedRootsPem();
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (size_t pos = pem.find(needle); pos != std::string::npos; pos = pem.find(needle, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(a.caPem), 1);
  EXPECT_EQ(count(b.caPem), 1);
  EXPECT_EQ(count("PRIVATE KEY"), 0);
  EXPECT_EQ(count("not a certificate"), 0);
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
  auto list = NewApiClient(Dial(server.Address(), true))->ListDeployments({});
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
  auto result = NewApiClient(Dial("127.0.0.1:" + std::to_string(port), true))->ListApplications({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Code(), kUnavailable);
  EXPECT_TRUE(result.error().What().starts_with("rpc error: code = Unavailable desc = ")) << result.error().What();
}

}  // namespace
}  // namespace morlo::api
