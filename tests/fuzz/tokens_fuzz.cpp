// Key sets and tokens: the input is a key set, a line feed, then a token or
// a token endpoint answer. Any bytes give claims or an error, never a crash;
// a token set that verifies goes into the cache and reads back the same.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/jwt.h"
#include "auth/keycloak.h"
#include "auth/response.h"

namespace {

using namespace morlo::auth;

void Cached(const morlo::Result<Response>& r) {
  if (!r) return;
  std::string written = EncodeResponse(*r);
  auto back = DecodeResponse(written);
  if (!back || EncodeResponse(*back) != written) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  if (cut == std::string_view::npos) {
    (void)ParseJWKS(input);
    return 0;
  }
  auto jwks = ParseJWKS(input.substr(0, cut));
  if (!jwks) return 0;
  std::string rest(input.substr(cut + 1));
  const std::string nonce = "n-0S6_WzA2Mj";
  const std::vector<std::string> scopes = {"openid"};
  const auto now = std::chrono::system_clock::now();

  if (auto claims = parseClaimsFromToken(rest, *jwks, now); claims && !claims->is_object()) abort();
  keycloakImplicitResponse implicit;
  implicit.Token = implicit.IDToken = rest;
  implicit.ExpiresIn = "300";
  Cached(processImplicitResponse(implicit, *jwks, nonce, scopes, now));
  if (auto answer = DecodeCodeResponse(rest)) Cached(processCodeResponse(*answer, *jwks, nonce, scopes, now));
  return 0;
}
