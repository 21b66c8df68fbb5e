// Token verification against key sets of every supported kind, and the key
// set fetch from the provider stand-in.

#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "auth_env.h"
#include "base/crypto.h"
#include "testing/idp.h"
#include "testing/idp_keys.h"

namespace morlo::auth {
namespace {

using morlo::testing::MakeTestKey;
using morlo::testing::SignToken;
using morlo::testing::TestKey;
using nlohmann::json;

class Verification : public AuthTest {};

JWKS SetOf(const std::vector<TestKey>& keys) { return *ParseJWKS(morlo::testing::JWKSText(keys)); }

json Fresh() { return {{"sub", "user"}, {"exp", UnixNow() + 300}, {"iat", UnixNow()}}; }

TEST_F(Verification, EverySupportedAlgorithmVerifies) {
  for (const char* alg : {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "ES512", "HS256",
                          "HS384", "HS512"}) {
    TestKey key = MakeTestKey(alg, std::string("k-") + alg);
    auto claims = parseClaimsFromToken(SignToken(key, Fresh()), SetOf({key}), ctx.Now());
    ASSERT_TRUE(claims) << alg << ": " << claims.error().What();
    EXPECT_EQ((*claims)["sub"], "user") << alg;
  }
}

TEST_F(Verification, RefusedTokens) {
  TestKey rsa = MakeTestKey("RS256", "rsa");
  TestKey ec = MakeTestKey("ES256", "ec");
  TestKey hmac = MakeTestKey("HS256", "hmac");
  JWKS keys = SetOf({rsa, ec, hmac});
  int64_t now = UnixNow();
  std::string good = SignToken(rsa, Fresh());
  std::string tampered = good;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  std::string unsignedToken = Base64URLEncode(R"({"alg":"none","kid":"rsa"})") + "." +
                              Base64URLEncode(Fresh().dump()) + ".";
  struct Case {
    const char* name;
    std::string token;
    std::string message;  // empty: any refusal
  };
  const Case cases[] = {
      {"not three parts", "abc.def", "token contains an invalid number of segments"},
      {"no kid", SignToken(rsa, Fresh(), {{"kid", nullptr}}), "expected kid in jwt header"},
      {"numeric kid", SignToken(rsa, Fresh(), {{"kid", 7}}), "expected kid in jwt header"},
      {"unknown kid", SignToken(rsa, Fresh(), {{"kid", "other"}}), "no key for kid"},
      {"expired", SignToken(rsa, {{"exp", now - 1}}), "Token is expired"},
      {"exp is now", SignToken(rsa, {{"exp", now}}), "Token is expired"},
      {"not valid yet", SignToken(rsa, {{"nbf", now + 60}}), "Token is not valid yet"},
      // Several time checks fail: the last one's message stands.
      {"expired and not valid yet", SignToken(rsa, {{"exp", now - 1}, {"nbf", now + 60}}), "Token is not valid yet"},
      // A future "iat" is tolerated but must not let an expired token through.
      {"expired and issued later", SignToken(rsa, {{"exp", now - 1}, {"iat", now + 60}}), "Token is expired"},
      {"exp not a number", SignToken(rsa, {{"exp", "tomorrow"}}), "Token is expired"},
      // A bad signature replaces the time messages.
      {"expired and bad signature", SignToken(rsa, {{"exp", now - 1}}, {{"kid", "ec"}}), "key is of invalid type"},
      {"tampered", tampered, ""},
      {"alg none", unsignedToken, "'none' signature type is not allowed"},
      {"unknown alg", SignToken(rsa, Fresh(), {{"alg", "RS999"}}), "signing method RS999 is unavailable"},
      {"RSA alg, EC key", SignToken(rsa, Fresh(), {{"kid", "ec"}}), "key is of invalid type"},
      // The classic confusion: an RSA key's kid on an HMAC token.
      {"HMAC alg, RSA key", SignToken(hmac, Fresh(), {{"kid", "rsa"}}), "key is of invalid type"},
      {"ES384 alg, P-256 key", SignToken(MakeTestKey("ES384", "ec"), Fresh()), "key is of invalid type"},
  };
  for (const auto& c : cases) {
    auto got = parseClaimsFromToken(c.token, keys, ctx.Now());
    ASSERT_FALSE(got) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().What(), c.message) << c.name;
    }
  }
}

TEST_F(Verification, TokenIssuedInTheFutureIsAccepted) {
  TestKey key = MakeTestKey("RS256", "rsa");
  auto claims = parseClaimsFromToken(SignToken(key, {{"exp", UnixNow() + 300}, {"iat", UnixNow() + 5}}), SetOf({key}),
                                     ctx.Now());
  ASSERT_TRUE(claims) << claims.error().What();
  // Not with a bad signature, though.
  TestKey other = MakeTestKey("ES256", "rsa");
  EXPECT_FALSE(
      parseClaimsFromToken(SignToken(other, {{"iat", UnixNow() + 5}}, {{"alg", "RS256"}}), SetOf({key}), ctx.Now()));
}

TEST_F(Verification, FirstKeyOfADuplicatedKidIsUsed) {
  TestKey rsa = MakeTestKey("RS256", "same");
  TestKey hmac = MakeTestKey("HS256", "same");
  EXPECT_TRUE(parseClaimsFromToken(SignToken(rsa, Fresh()), SetOf({rsa, hmac}), ctx.Now()));
  auto refused = parseClaimsFromToken(SignToken(rsa, Fresh()), SetOf({hmac, rsa}), ctx.Now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "key is of invalid type");
}

TEST_F(Verification, KeySetForms) {
  TestKey key = MakeTestKey("ES256", "single");
  auto single = ParseJWKS(key.PublicJWK().dump());
  ASSERT_TRUE(single);
  ASSERT_EQ(single->keys.size(), 1u);
  EXPECT_TRUE(parseClaimsFromToken(SignToken(key, Fresh()), *single, ctx.Now()));

  auto notJSON = ParseJWKS("<html>");
  ASSERT_FALSE(notJSON);
  EXPECT_EQ(notJSON.error().What().rfind("failed to unmarshal JWK: ", 0), 0u);
}

class KeySetFetch : public AuthTest {
 protected:
  morlo::testing::IdentityProvider idp;
};

TEST_F(KeySetFetch, FetchesTheRealmKeySet) {
  auto keys = getKeycloakJwks(*ctx.http, idp.BaseURL(), "NORVEK");
  ASSERT_TRUE(keys) << keys.error().What();
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_TRUE(parseClaimsFromToken(idp.Sign({{"exp", UnixNow() + 60}}), *keys, ctx.Now()));
  auto requests = idp.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].endpoint, "certs");
  EXPECT_EQ(requests[0].realm, "NORVEK");
}

TEST_F(KeySetFetch, Failures) {
  idp.Configure([](auto& s) { s.certsStatus = 500; });
  auto status = getKeycloakJwks(*ctx.http, idp.BaseURL(), "NORVEK");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().What(), "failed to fetch remote JWK (status != 200)");

  idp.Configure([](auto& s) {
    s.certsStatus = 200;
    s.certsBody = "<html>maintenance</html>";
  });
  auto html = getKeycloakJwks(*ctx.http, idp.BaseURL(), "NORVEK");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().What().rfind("failed to unmarshal JWK: ", 0), 0u);

  auto refused = getKeycloakJwks(*ctx.http, "https://127.0.0.1:1", "NORVEK");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What().rfind("failed to fetch remote JWK: Get \"https://127.0.0.1:1/auth/realms/NORVEK/", 0), 0u)
      << refused.error().What();
}

}  // namespace
}  // namespace morlo::auth
