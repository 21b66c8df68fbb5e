// Turning the provider's token answers into a Response.

#include <gtest/gtest.h>

#include "auth/keycloak.h"
#include "auth_env.h"
#include "testing/idp_keys.h"

namespace morlo::auth {
namespace {

using morlo::testing::MakeTestKey;
using morlo::testing::SignToken;
using nlohmann::json;

class AnswerProcessing : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    key = MakeTestKey("RS256", "k1");
    jwks = *ParseJWKS(morlo::testing::JWKSText({key}));
    now = std::chrono::system_clock::time_point(std::chrono::seconds(UnixNow()));
    FreezeClock(now);
  }
  std::string IDToken(const json& nonce) {
    json claims = {{"exp", UnixNow() + 300}, {"sub", "u"}};
    if (!nonce.is_null()) claims["nonce"] = nonce;
    return SignToken(key, claims);
  }

  morlo::testing::TestKey key;
  JWKS jwks;
  std::chrono::system_clock::time_point now;
  const std::vector<std::string> scopes = {"profile", "openid"};
};

TEST_F(AnswerProcessing, ImplicitAnswer) {
  keycloakImplicitResponse ok{"access", IDToken("n1"), "state", "Bearer", "300", ""};
  auto r = processImplicitResponse(ok, jwks, "n1", scopes, ctx.Now());
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->AccessToken, "access");
  EXPECT_EQ(r->IDToken, ok.IDToken);
  EXPECT_EQ(r->TokenExpirationTime, Time::From(now).AddSeconds(300));
  EXPECT_TRUE(r->RefreshToken.empty());
  EXPECT_TRUE(r->RefreshExpirationTime.IsZero());
  EXPECT_EQ(r->Claims["nonce"], "n1");
  EXPECT_EQ(r->Scopes, scopes);

  keycloakImplicitResponse zero = ok;
  zero.ExpiresIn = "0";
  EXPECT_EQ(processImplicitResponse(zero, jwks, "n1", scopes, ctx.Now())->TokenExpirationTime, Time::From(now));
}

TEST_F(AnswerProcessing, ImplicitAnswerRefusals) {
  struct Case {
    const char* name;
    keycloakImplicitResponse answer;
    const char* message;
  };
  const Case cases[] = {
      {"provider error", {"a", "not even a token", "", "", "300", "User <b>cancelled</b>"},
       "keycloak returned with an error:\nUser <b>cancelled</b>"},
      {"numeric nonce", {"a", IDToken(42), "", "", "300", ""}, "unexpected token format"},
      {"missing nonce", {"a", IDToken(nullptr), "", "", "300", ""}, "unexpected token format"},
      {"other nonce", {"a", IDToken("n2"), "", "", "300", ""}, "invalid nonce"},
      {"empty expires_in", {"a", IDToken("n1"), "", "", "", ""},
       "error parsing expires_in of keycloak response: strconv.ParseInt: parsing \"\": invalid syntax"},
      {"expires_in not a number", {"a", IDToken("n1"), "", "", "5m", ""},
       "error parsing expires_in of keycloak response: strconv.ParseInt: parsing \"5m\": invalid syntax"},
      {"ID token verification fails unchanged", {"a", SignToken(key, {{"nonce", "n1"}}, {{"kid", "zz"}}), "", "", "1", ""},
       "no key for kid"},
  };
  for (const auto& c : cases) {
    auto r = processImplicitResponse(c.answer, jwks, "n1", scopes, ctx.Now());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.message) << c.name;
  }
}

TEST_F(AnswerProcessing, CodeAnswer) {
  keycloakCodeResponse answer;
  answer.Token = "access";
  answer.IDToken = IDToken("n1");
  answer.ExpiresIn = 300;
  answer.RefreshExpiresIn = 1800;
  answer.RefreshToken = "refresh";
  auto r = processCodeResponse(answer, jwks, "n1", scopes, ctx.Now());
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->TokenExpirationTime, Time::From(now).AddSeconds(300));
  EXPECT_EQ(r->RefreshExpirationTime, Time::From(now).AddSeconds(1800));
  EXPECT_EQ(r->RefreshToken, "refresh");
  EXPECT_EQ(r->Scopes, scopes);
}

TEST_F(AnswerProcessing, CodeAnswerRefusals) {
  keycloakCodeResponse withError;
  withError.Token = "access";
  withError.IDToken = IDToken("n1");  // valid, yet not looked at
  withError.Error = "Session not active";
  keycloakCodeResponse badToken;
  badToken.IDToken = SignToken(key, {{"exp", UnixNow() - 5}, {"nonce", "n1"}});
  keycloakCodeResponse otherNonce;
  otherNonce.IDToken = IDToken("n2");
  keycloakCodeResponse hostileError = withError;
  hostileError.Error = "x\x1b[2J\x07\xc2\x9b";
  struct Case {
    const char* name;
    keycloakCodeResponse answer;
    const char* message;
  };
  const Case cases[] = {
      {"provider error", withError, "keycloak returned with an error: Session not active"},
      {"provider error with controls", hostileError, "keycloak returned with an error: x^[[2J^G\\u009b"},
      {"expired ID token", badToken, "failed parsing id-token: Token is expired"},
      {"other nonce", otherNonce, "invalid nonce"},
  };
  for (const auto& c : cases) {
    auto r = processCodeResponse(c.answer, jwks, "n1", scopes, ctx.Now());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().What(), c.message) << c.name;
  }
}

TEST(TokenAnswerDecoding, ReadsTheNamedMembersOnly) {
  auto r = DecodeCodeResponse(R"({"access_token":"a","id_token":"i","expires_in":300,"refresh_expires_in":1800,
      "refresh_token":"r","token_type":"Bearer","not-before-policy":0,"session_state":"s","scope":"openid",
      "extra":[1,2]})");
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->Token, "a");
  EXPECT_EQ(r->ExpiresIn, 300);
  EXPECT_EQ(r->RefreshExpiresIn, 1800);
  EXPECT_EQ(r->RefreshToken, "r");

  EXPECT_FALSE(DecodeCodeResponse("<html>502 Bad Gateway</html>"));
  EXPECT_FALSE(DecodeCodeResponse(R"({"expires_in":"300"})"));
  EXPECT_FALSE(DecodeCodeResponse(R"({"expires_in":4294967296})"));
}

}  // namespace
}  // namespace morlo::auth
