#include "auth/cache.h"
#include "auth/context.h"
#include "auth/endpoints.h"
#include "auth/keycloak.h"
#include "auth/response.h"
#include "net/http.h"

namespace morlo::auth {

Result<Response> Response::Refresh(const Context& ctx, const std::string& keycloakDomain, const std::string& realm,
                                   const std::string& name, const std::string& clientID) const {
  if (RefreshToken.empty()) return Fail("no refresh token found");
  if (refreshTokenExpired(std::chrono::seconds(10), ctx.Now())) return Fail("refresh token expired");

  http::Values form = {{"grant_type", {"refresh_token"}}, {"refresh_token", {RefreshToken}}};
  if (!clientID.empty()) form["client_id"] = {clientID};
  auto res = ctx.http->PostForm(OpenIDConnectURL(keycloakDomain, realm, "/token"), form, std::nullopt,
                                kMaxProviderAnswer);
  if (!res) return Fail("refresh request failed: ", res.error());
  auto answer = DecodeCodeResponse(res->body);
  if (!answer) return Fail(answer.error());

  auto jwks = getKeycloakJwks(*ctx.http, keycloakDomain, realm);
  if (!jwks) return Fail(jwks.error());
  auto nonce = Claims.is_object() ? Claims.find("nonce") : Claims.end();
  if (!Claims.is_object() || nonce == Claims.end() || !nonce->is_string()) return Fail("unexpected token format");

  auto renewed = processCodeResponse(*answer, *jwks, nonce->get<std::string>(), Scopes, ctx.Now());
  if (!renewed) return renewed;
  writeCache(ctx.env, requestHash(keycloakDomain, realm, name, Scopes), *renewed);
  return renewed;
}

}  // namespace morlo::auth
