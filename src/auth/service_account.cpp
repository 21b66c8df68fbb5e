#include "auth/service_account.h"

#include "auth/cache.h"
#include "auth/endpoints.h"
#include "record/json_text.h"
#include "auth/jwt.h"
#include "net/http.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::auth {
namespace {

// Blanks out every token the value carries, at any depth: a provider or a
// proxy in front of it may wrap its answer. True when something was blanked.
bool BlankTokens(nlohmann::json& v) {
  bool blanked = false;
  if (v.is_array()) {
    for (auto& item : v) blanked |= BlankTokens(item);
    return blanked;
  }
  if (!v.is_object()) return false;
  for (auto& [key, value] : v.items()) {
    bool token = key == "access_token" || key == "refresh_token" || key == "id_token";
    // Only the empty text and null say nothing; whatever else a token key holds is blanked whole.
    if (token && !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty())) {
      value = "[redacted]";
      blanked = true;
    } else {
      blanked |= BlankTokens(value);
    }
  }
  return blanked;
}

// The provider's answer as an error shows it; a token it carries is blanked
// out, since error texts reach the terminal.
std::string ShownBody(const std::string& body) {
  auto doc = jsontext::Read<nlohmann::json>(body);
  if (!doc || !BlankTokens(*doc)) return body;
  return doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<Response> ServiceAccountClient::Authenticate(const std::vector<std::string>& requested) {
  auto settled = settleRequest(ctx.env, KeycloakDomain, Realm, Insecure, Username, requested);
  if (!settled) return Fail(settled.error());
  KeycloakDomain = settled->keycloakDomain;
  Realm = settled->realm;
  auto cached = readCache(ctx.env, settled->hash);
  if (cached.valid) return std::move(*cached.response);

  auto jwks = getKeycloakJwks(*ctx.http, KeycloakDomain, Realm);
  if (!jwks) return Fail(jwks.error());
  std::string tokenURL = OpenIDConnectURL(KeycloakDomain, Realm, "/token");
  if (KeycloakDomain.find('%') != std::string::npos) return Fail("invalid keycloakDomain cannot contain any % signs");

  http::Values form = {{"grant_type", {"client_credentials"}}, {"scope", {Join(settled->scopes, " ")}}};
  if (auto url = http::ParseURL(tokenURL); !url) {
    return Fail("error building request for service account\n " + url.error().What());
  }
  auto res = ctx.http->PostForm(tokenURL, form, http::BasicAuth{Username, Password}, kMaxProviderAnswer);
  if (!res) return Fail("error requesting token for service account\n " + res.error().What());

  auto decoded = DecodeResponse(res->body);
  if (!decoded) return Fail("error unmarshaling response for service account\n " + decoded.error().What());
  Response r = std::move(*decoded);
  if (r.AccessToken.empty()) return Fail("unexpected response from keycloak: " + EscapeControls(ShownBody(res->body)));

  auto claims = parseClaimsFromToken(r.AccessToken, *jwks, ctx.Now());
  if (!claims) return Fail(claims.error());
  r.Claims = std::move(*claims);
  writeCache(ctx.env, settled->hash, r);
  return r;
}

}  // namespace morlo::auth
