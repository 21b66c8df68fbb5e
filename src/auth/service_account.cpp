#include "auth/service_account.h"

#include "auth/cache.h"
#include "auth/endpoints.h"
#include "auth/json_decode.h"
#include "auth/jwt.h"
#include "base/http.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::auth {
namespace {

// The provider's answer as an error shows it; a token it carries is blanked
// out, since error texts reach the terminal.
std::string ShownBody(const std::string& body) {
  auto doc = jsontext::Read<nlohmann::json>(body);
  if (!doc || !doc->is_object()) return body;
  bool blanked = false;
  for (const char* key : {"access_token", "refresh_token", "id_token"}) {
    auto it = doc->find(key);
    if (it != doc->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      *it = "[redacted]";
      blanked = true;
    }
  }
  return blanked ? doc->dump() : body;
}

}  // namespace

Result<Response> ServiceAccountClient::Authenticate(const std::vector<std::string>& requested) {
  auto settled = settleRequest(KeycloakDomain, Realm, Insecure, Username, requested);
  if (!settled) return Fail(settled.error());
  auto cached = readCache(settled->hash);
  if (cached.valid) return std::move(*cached.response);

  auto jwks = getKeycloakJwks(KeycloakDomain, Realm);
  if (!jwks) return Fail(jwks.error());
  std::string tokenURL = OpenIDConnectURL(KeycloakDomain, Realm, "/token");
  if (KeycloakDomain.find('%') != std::string::npos) return Fail("invalid keycloakDomain cannot contain any % signs");

  http::Values form = {{"grant_type", {"client_credentials"}}, {"scope", {Join(settled->scopes, " ")}}};
  if (auto url = http::ParseURL(tokenURL); !url) {
    return Fail("error building request for service account\n " + url.error().What());
  }
  auto res = http::DefaultHTTPClient().PostForm(tokenURL, form, http::BasicAuth{Username, Password}, kMaxProviderAnswer);
  if (!res) return Fail("error requesting token for service account\n " + res.error().What());

  auto decoded = DecodeResponse(res->body);
  if (!decoded) return Fail("error unmarshaling response for service account\n " + decoded.error().What());
  Response r = std::move(*decoded);
  if (r.AccessToken.empty()) return Fail("unexpected response from keycloak: " + EscapeControls(ShownBody(res->body)));

  auto claims = parseClaimsFromToken(r.AccessToken, *jwks);
  if (!claims) return Fail(claims.error());
  r.Claims = std::move(*claims);
  writeCache(settled->hash, r);
  return r;
}

}  // namespace morlo::auth
