// The cache file form of a Response, the cache key and the settling of a
// login request.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "auth/cache.h"
#include "record/json_text.h"
#include "auth/response.h"
#include "testing/process.h"

namespace morlo::auth {
namespace {

class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    const char* old = ::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    morlo::testing::SetEnv("TZ", tz);
    ::tzset();
  }
  ~LocalZone() {
    if (hadOld_) {
      morlo::testing::SetEnv("TZ", old_.c_str());
    } else {
      morlo::testing::SetEnv("TZ", std::nullopt);
    }
    ::tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

Response Sample() {
  Response r;
  r.AccessToken = "a<b>&c";
  r.TokenExpirationTime = Time{1700000000, 120000000};
  r.IDToken = "id\"\n";
  r.Claims = nlohmann::json::parse(R"({"z":1,"exp":1700000000,"a":[1.5,1e21,1e-7,123456789012345678901,0.000001],
                                       "b":"\u00e9\u2028","n":null,"t":true})");
  r.Scopes = {"profile", "openid"};
  return r;
}

TEST(ResponseEncoding, WritesTheCacheFormExactly) {
  LocalZone utc("UTC");
  EXPECT_EQ(EncodeResponse(Sample()),
            "{\"refresh_expiration_time\":\"0001-01-01T00:00:00Z\",\"access_token\":\"a\\u003cb\\u003e\\u0026c\","
            "\"expiration_time\":\"2023-11-14T22:13:20.12Z\",\"id_token\":\"id\\\"\\n\","
            "\"claims\":{\"a\":[1.5,1e+21,1e-7,123456789012345680000,0.000001],\"b\":\"\xC3\xA9\\u2028\","
            "\"exp\":1700000000,\"n\":null,\"t\":true,\"z\":1},\"scopes\":[\"profile\",\"openid\"]}");
}

TEST(ResponseEncoding, NumbersInTheShortestForm) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {-0.0, "-0"},      {0.5, "0.5"},           {-2.5, "-2.5"},
      {123.456, "123.456"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"}, {0.1 + 0.2, "0.30000000000000004"}, {1700000000, "1700000000"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    ASSERT_TRUE(jsontext::AppendFloat(out, d));
    EXPECT_EQ(out, text);
  }
}

TEST(ResponseEncoding, EmptyRecordHasNullClaimsAndScopes) {
  EXPECT_EQ(EncodeResponse(Response{}),
            "{\"refresh_expiration_time\":\"0001-01-01T00:00:00Z\",\"expiration_time\":\"0001-01-01T00:00:00Z\","
            "\"claims\":null,\"scopes\":null}");
}

TEST(ResponseEncoding, TimesInTheLocalZoneWithOffset) {
  struct Case {
    const char* tz;
    Time t;
    const char* text;
  };
  const Case cases[] = {
      {"XYZ-2", Time{1700000000, 0}, "2023-11-15T00:13:20+02:00"},
      {"XYZ+3:30", Time{1700000000, 500}, "2023-11-14T18:43:20.0000005-03:30"},
      {"UTC", Time{1700000000, 999999999}, "2023-11-14T22:13:20.999999999Z"},
      {"XYZ-2", Time{}, "0001-01-01T00:00:00Z"},  // the zero time stays in UTC
      // Past the ends of a 32-bit time_t, as 32-bit Windows has one.
      {"UTC", Time{int64_t{1} << 31, 0}, "2038-01-19T03:14:08Z"},
      {"XYZ-2", Time{int64_t{1} << 32, 1}, "2106-02-07T08:28:16.000000001+02:00"},
      {"UTC", Time{32503679999, 0}, "2999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.text) << c.tz;
    auto back = ParseRFC3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(ResponseEncoding, RoundTripsThroughTheCacheDecoder) {
  LocalZone zone("XYZ-2");
  Response r = Sample();
  r.RefreshToken = "refresh";
  r.RefreshExpirationTime = Time{1700001800, 1};
  Response back = DecodeResponseLenient(EncodeResponse(r));
  EXPECT_EQ(back.RefreshToken, r.RefreshToken);
  EXPECT_EQ(back.RefreshExpirationTime, r.RefreshExpirationTime);
  EXPECT_EQ(back.AccessToken, r.AccessToken);
  EXPECT_EQ(back.TokenExpirationTime, r.TokenExpirationTime);
  EXPECT_EQ(back.IDToken, r.IDToken);
  EXPECT_EQ(back.Claims, r.Claims);
  EXPECT_EQ(back.Scopes, r.Scopes);
  EXPECT_EQ(EncodeResponse(back), EncodeResponse(r));
}

TEST(ResponseDecoding, CacheDecoderSkipsWhatItCannotRead) {
  Response r = DecodeResponseLenient(R"({"access_token":5,"id_token":"x","expiration_time":"yesterday",
                                         "claims":[1],"scopes":["a"],"unknown":{}})");
  EXPECT_EQ(r.AccessToken, "");
  EXPECT_EQ(r.IDToken, "x");
  EXPECT_TRUE(r.TokenExpirationTime.IsZero());
  EXPECT_TRUE(r.Claims.is_null());
  EXPECT_EQ(r.Scopes, std::vector<std::string>{"a"});

  Response broken = DecodeResponseLenient(R"({"id_token":"x",)");
  EXPECT_EQ(broken.IDToken, "");
}

TEST(ResponseDecoding, StrictDecoderReportsProblems) {
  EXPECT_FALSE(DecodeResponse("<html><body>Bad gateway</body></html>"));
  auto wrongType = DecodeResponse(R"({"access_token":5})");
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(wrongType.error().What(),
            "json: cannot unmarshal number into Go struct field Response.access_token of type string");
  auto ok = DecodeResponse(R"({"access_token":"a","expires_in":300,"scope":"profile"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->AccessToken, "a");
  EXPECT_TRUE(ok->Scopes.empty());
}

// Expected values computed with Python's zlib.crc32 over the JSON text shown.
TEST(RequestHash, KnownAnswers) {
  EXPECT_EQ(requestHash("https://auth.morlo.norvek.io", "NORVEK", "norvek-morloctl", {"profile", "openid"}),
            "810094681");
  // Another order of the same scopes is another request.
  EXPECT_EQ(requestHash("https://auth.morlo.norvek.io", "NORVEK", "norvek-morloctl", {"openid", "profile"}),
            "1977349425");
  // Checksum 3868408198 >= 2^31 reads as a negative number; "<" and "&" escaped.
  EXPECT_EQ(requestHash("https://idp.example", "R", "a<b&c", {"openid"}), "-426559098");
}

TEST(SecureDomain, NormalisesAndRefusesPlainHTTP) {
  struct Case {
    const char* raw;
    bool insecure;
    const char* want;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"idp.example", false, "https://idp.example", nullptr},
      {"http://idp.example", false, "https://idp.example", nullptr},
      {"https://idp.example:8443", false, "https://idp.example:8443", nullptr},
      {"localhost:8080", true, "http://localhost:8080", nullptr},
      {"http://localhost.internal", true, "http://localhost.internal", nullptr},
      {"idp.example", true, nullptr, "insecure (http) can only be used on localhost"},
      {"https://localhost", true, nullptr, "insecure (http) can only be used on localhost"},
      {"idp.example:port", false, nullptr, "parse \"https://idp.example:port\": invalid port \":port\" after host"},
  };
  for (const auto& c : cases) {
    auto got = secureDomain(c.raw, c.insecure);
    if (c.want) {
      ASSERT_TRUE(got) << c.raw << ": " << got.error().What();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.raw;
      EXPECT_EQ(got.error().What(), c.error);
    }
  }
}

TEST(Scopes, OpenIdAppendedOnlyWhenAbsent) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ensureOpenIdScopeIsPresent({"profile"}), (V{"profile", "openid"}));
  EXPECT_EQ(ensureOpenIdScopeIsPresent({"openid", "profile"}), (V{"openid", "profile"}));
  EXPECT_EQ(ensureOpenIdScopeIsPresent({"OpenID"}), (V{"OpenID", "openid"}));
  EXPECT_EQ(ensureOpenIdScopeIsPresent({}), (V{"openid"}));
}

TEST(SettleRequest, DefaultsComeFromTheSetting) {
  auto settled = settleRequest(Environment::Of({{"MORLOCTL_IDP_URL", "idp.example:9443"}}), "", "", false,
                               "norvek-morloctl", {"profile"});
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->keycloakDomain, "https://idp.example:9443");
  EXPECT_EQ(settled->realm, "NORVEK");
  EXPECT_EQ(settled->scopes, (std::vector<std::string>{"profile", "openid"}));
  EXPECT_EQ(settled->hash, requestHash("https://idp.example:9443", "NORVEK", "norvek-morloctl", {"profile", "openid"}));

  auto builtin = settleRequest(Environment::Of({}), "", "", false, "x", {});
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->keycloakDomain, "https://auth.morlo.norvek.io");
}

}  // namespace
}  // namespace morlo::auth
