#include "auth/keycloak.h"

#include <charconv>

#include "record/record.h"
#include "base/strings.h"
#include "base/utf8.h"

MORLO_RECORD(morlo::auth::keycloakImplicitResponse, "auth.keycloakImplicitResponse", Field{"access_token", &T::Token},
             Field{"id_token", &T::IDToken}, Field{"session_state", &T::State}, Field{"token_type", &T::TType},
             Field{"expires_in", &T::ExpiresIn}, Field{"error_description", &T::Error});

MORLO_RECORD(morlo::auth::keycloakCodeResponse, "auth.keycloakCodeResponse", Field{"access_token", &T::Token},
             Field{"id_token", &T::IDToken}, Field{"session_state", &T::State}, Field{"expires_in", &T::ExpiresIn},
             Field{"refresh_expires_in", &T::RefreshExpiresIn}, Field{"refresh_token", &T::RefreshToken},
             Field{"token_type", &T::TType}, Field{"not-before-policy", &T::NotBeforePolicy},
             Field{"scope", &T::Scope}, Field{"error_description", &T::Error});

namespace morlo::auth {

Result<keycloakImplicitResponse> DecodeImplicitResponse(std::string_view text) {
  keycloakImplicitResponse r;
  if (auto ok = record::DecodeJsonText(text, r); !ok) return Fail(ok.error());
  return r;
}

Result<keycloakCodeResponse> DecodeCodeResponse(std::string_view text) {
  keycloakCodeResponse r;
  if (auto ok = record::DecodeJsonText(text, r); !ok) return Fail(ok.error());
  return r;
}

Result<> checkNonce(const nlohmann::json& claims, const std::string& nonce) {
  auto it = claims.find("nonce");
  if (it == claims.end() || !it->is_string()) return Fail("unexpected token format");
  if (it->get_ref<const std::string&>() != nonce) return Fail("invalid nonce");
  return {};
}

namespace {

// Base-10 text to a 64-bit integer, with the number parser's message on failure.
Result<int64_t> ParseInt(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  std::string prefix = "strconv.ParseInt: parsing " + Quote(text) + ": ";
  if (s.empty() || ptr != s.data() + s.size() || ec == std::errc::invalid_argument) {
    return Fail(prefix + "invalid syntax");
  }
  if (ec == std::errc::result_out_of_range || v > (negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX))) {
    return Fail(prefix + "value out of range");
  }
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

Result<Response> processImplicitResponse(const keycloakImplicitResponse& resp, const JWKS& jwks,
                                         const std::string& nonce, const std::vector<std::string>& scopes,
                                         std::chrono::system_clock::time_point now) {
  if (!resp.Error.empty()) return Fail("keycloak returned with an error:\n" + EscapeControls(resp.Error));
  auto claims = parseClaimsFromToken(resp.IDToken, jwks, now);
  if (!claims) return Fail(claims.error());
  if (auto ok = checkNonce(*claims, nonce); !ok) return Fail(ok.error());
  auto expiresIn = ParseInt(resp.ExpiresIn);
  if (!expiresIn) return Fail("error parsing expires_in of keycloak response: " + expiresIn.error().What());
  Response r;
  r.AccessToken = resp.Token;
  r.TokenExpirationTime = Time::From(now).AddSeconds(*expiresIn);
  r.IDToken = resp.IDToken;
  r.Claims = std::move(*claims);
  r.Scopes = scopes;
  return r;
}

Result<Response> processCodeResponse(const keycloakCodeResponse& resp, const JWKS& jwks, const std::string& nonce,
                                     const std::vector<std::string>& scopes,
                                     std::chrono::system_clock::time_point now) {
  if (!resp.Error.empty()) return Fail("keycloak returned with an error: " + EscapeControls(resp.Error));
  auto claims = parseClaimsFromToken(resp.IDToken, jwks, now);
  if (!claims) return Fail("failed parsing id-token: ", claims.error());
  if (auto ok = checkNonce(*claims, nonce); !ok) return Fail(ok.error());
  Time from = Time::From(now);
  Response r;
  r.AccessToken = resp.Token;
  r.TokenExpirationTime = from.AddSeconds(resp.ExpiresIn);
  r.RefreshToken = resp.RefreshToken;
  r.RefreshExpirationTime = from.AddSeconds(resp.RefreshExpiresIn);
  r.IDToken = resp.IDToken;
  r.Claims = std::move(*claims);
  r.Scopes = scopes;
  return r;
}

}  // namespace morlo::auth
