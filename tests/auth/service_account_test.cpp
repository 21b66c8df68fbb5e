// The service-account login end to end against the provider stand-in.

#include <gtest/gtest.h>

#include "auth/cache.h"
#include "auth/endpoints.h"
#include "auth/service_account.h"
#include "auth_env.h"
#include "base/crypto.h"
#include "testing/idp.h"

namespace morlo::auth {
namespace {

class ServiceAccount : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    idp.AddServiceAccount("ci-bot", "s3cret&pass");
  }
  ServiceAccountClient Client(const std::string& password = "s3cret&pass") {
    ServiceAccountClient c(ctx);
    c.Username = "ci-bot";
    c.Password = password;
    c.KeycloakDomain = idp.BaseURL();
    return c;
  }
  std::string Hash() { return requestHash(idp.BaseURL(), "NORVEK", "ci-bot", {"profile", "openid"}); }

  morlo::testing::IdentityProvider idp;
};

TEST_F(ServiceAccount, LogsInWithClientCredentialsAndCaches) {
  ServiceAccountClient c = Client();
  c.KeycloakDomain = "http://127.0.0.1:" + std::to_string(idp.Port());  // made https
  auto r = c.Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(c.KeycloakDomain, idp.BaseURL());
  EXPECT_EQ(c.Realm, "NORVEK");
  EXPECT_FALSE(r->AccessToken.empty());
  EXPECT_EQ(r->Claims["azp"], "ci-bot");
  EXPECT_TRUE(r->TokenExpirationTime.IsZero());
  EXPECT_TRUE(r->Scopes.empty());

  auto requests = idp.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].endpoint, "certs");
  EXPECT_EQ(requests[1].endpoint, "token");
  EXPECT_EQ(requests[1].body, "grant_type=client_credentials&scope=profile+openid");
  EXPECT_EQ(requests[1].authorization, "Basic " + Base64Encode("ci-bot:s3cret&pass"));

  auto cached = readCache(ctx.env, Hash());
  ASSERT_TRUE(cached.valid);
  EXPECT_EQ(cached.response->AccessToken, r->AccessToken);
  EXPECT_EQ(readCacheFile(ctx.env, Hash())->find("s3cret"), std::string::npos);
}

TEST_F(ServiceAccount, ValidCacheIsUsedWithoutNetwork) {
  ASSERT_TRUE(Client().Authenticate({"profile"}));
  idp.ClearRequests();
  auto again = Client("changed since").Authenticate({"profile"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(idp.Requests().empty());
}

TEST_F(ServiceAccount, StaleEntryIsNotRefreshedButLoggedInAnew) {
  Response stale;
  stale.RefreshToken = "would-be-refresh";
  stale.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(3600);
  stale.AccessToken = "old";
  stale.Claims = {{"exp", UnixNow() + 5}};
  writeCache(ctx.env, Hash(), stale);
  auto r = Client().Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_NE(r->AccessToken, "old");
  auto requests = idp.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].form["grant_type"], std::vector<std::string>{"client_credentials"});
}

TEST_F(ServiceAccount, Refusals) {
  struct Case {
    const char* name;
    std::string password;
    std::function<void(morlo::testing::IdpSwitches&)> idp;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix;
  };
  const std::vector<Case> cases = {
      {"wrong password", "wrong", nullptr,
       "unexpected response from keycloak: "
       "{\"error\":\"unauthorized_client\",\"error_description\":\"Invalid client or Invalid client credentials\"}",
       false},
      {"HTML answer", "s3cret&pass", [](auto& s) { s.tokenBody = "<html>Service Unavailable</html>"; s.tokenStatus = 503; },
       "error unmarshaling response for service account\n ", true},
      {"answer with wrong types", "s3cret&pass", [](auto& s) { s.tokenBody = R"({"access_token":17})"; },
       "error unmarshaling response for service account\n json: cannot unmarshal number", true},
      // Tokens in a refusal never reach the error text.
      {"refusal carrying a refresh token", "s3cret&pass",
       [](auto& s) { s.tokenBody = R"({"error":"odd","refresh_token":"rt-secret-value","access_token":""})"; },
       "unexpected response from keycloak: {\"access_token\":\"\",\"error\":\"odd\",\"refresh_token\":\"[redacted]\"}",
       false},
      {"answer with a carriage return", "s3cret&pass", [](auto& s) { s.tokenBody = "{\"error\":\r\"odd\"}"; },
       "unexpected response from keycloak: {\"error\":^M\"odd\"}", false},
      {"unknown kid", "s3cret&pass", [](auto& s) { s.unknownKid = true; }, "no key for kid", false},
      {"expired token", "s3cret&pass", [](auto& s) { s.expired = true; }, "Token is expired", false},
      {"key set unavailable", "s3cret&pass", [](auto& s) { s.certsStatus = 500; },
       "failed to fetch remote JWK (status != 200)", false},
      {"answer too large", "s3cret&pass",
       [](auto& s) { s.tokenBody = "{\"pad\":\"" + std::string(kMaxProviderAnswer, 'x') + "\"}"; },
       "error requesting token for service account\n Post \"" + idp.BaseURL() +
           "/auth/realms/NORVEK/protocol/openid-connect/token\": read: body limit exceeded",
       false},
  };
  for (const auto& c : cases) {
    idp.Configure([&](auto& s) {
      s = morlo::testing::IdpSwitches{};
      if (c.idp) c.idp(s);
    });
    auto r = Client(c.password).Authenticate({"profile"});
    ASSERT_FALSE(r) << c.name;
    if (c.prefix) {
      EXPECT_EQ(r.error().What().rfind(c.message, 0), 0u) << c.name << ": " << morlo::testing::Clipped(r.error().What());
    } else {
      EXPECT_EQ(morlo::testing::Clipped(r.error().What()), c.message) << c.name;
    }
    EXPECT_EQ(r.error().What().find(c.password), std::string::npos) << c.name;
    EXPECT_FALSE(readCache(ctx.env, Hash()).response) << c.name;
  }
}

// A refusal shows the provider's answer, but no token in it, however deep.
TEST_F(ServiceAccount, RefusalsShowNoTokenAtAnyDepth) {
  const std::string prefix = "unexpected response from keycloak: ";
  struct Case {
    const char* name;
    std::string body;
    std::string shown;  // after the prefix
  };
  const std::vector<Case> cases = {
      {"in a nested object", R"({"error":"odd","data":{"access_token":"tok-SECRET","user":"ci"}})",
       R"({"data":{"access_token":"[redacted]","user":"ci"},"error":"odd"})"},
      {"in arrays", R"({"items":[{"id_token":"tok-SECRET"},"plain",[{"refresh_token":"tok-SECRET"}]]})",
       R"({"items":[{"id_token":"[redacted]"},"plain",[{"refresh_token":"[redacted]"}]]})"},
      {"a token key holding an object", R"({"data":{"access_token":{"value":"tok-SECRET"}}})",
       R"({"data":{"access_token":"[redacted]"}})"},
      {"a token key holding a list", R"({"data":{"refresh_token":["tok-SECRET"]}})",
       R"({"data":{"refresh_token":"[redacted]"}})"},
      {"a key written with an escape", R"({"data":{"access\u005ftoken":"tok-SECRET"}})",
       R"({"data":{"access_token":"[redacted]"}})"},
      {"deep down", R"({"a":[[{"b":{"c":[{"id_token":"tok-SECRET"}]}}]]})",
       R"({"a":[[{"b":{"c":[{"id_token":"[redacted]"}]}}]]})"},
      // Nothing to hide: the answer as it came.
      {"empty and null tokens", R"({"error":"odd", "data":{"access_token":"","id_token":null}})",
       R"({"error":"odd", "data":{"access_token":"","id_token":null}})"},
  };
  for (const auto& c : cases) {
    idp.Configure([&](auto& s) {
      s = morlo::testing::IdpSwitches{};
      s.tokenBody = c.body;
    });
    auto r = Client().Authenticate({"profile"});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), prefix + c.shown) << c.name;
    EXPECT_EQ(r.error().What().find("SECRET"), std::string::npos) << c.name;
  }
}

TEST_F(ServiceAccount, BaseURLProblems) {
  ServiceAccountClient percent = Client();
  percent.KeycloakDomain = idp.BaseURL() + "/x%25y";
  auto r = percent.Authenticate({"profile"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "invalid keycloakDomain cannot contain any % signs");
  EXPECT_EQ(idp.Count("certs"), 1u);
  EXPECT_EQ(idp.Count("token"), 0u);

  ServiceAccountClient plain = Client();
  plain.KeycloakDomain = "idp.example";
  plain.Insecure = true;
  auto refused = plain.Authenticate({"profile"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "insecure (http) can only be used on localhost");
}

}  // namespace
}  // namespace morlo::auth
