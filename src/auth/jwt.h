#pragma once
// Key sets of the identity provider and verification of the JWTs it signs.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/http.h"

namespace morlo::auth {

// One key of a JSON Web Key Set, kept as its JSON members; it becomes an
// OpenSSL key only when a token names it.
struct JWK {
  std::string kid;
  nlohmann::json members;
};

struct JWKS {
  std::vector<JWK> keys;
};

// A key set from its JSON text: an object with "keys", or a single key.
Result<JWKS> ParseJWKS(std::string_view text);

// Fetches the key set of `realm` below the normalised base URL `domain`.
Result<JWKS> getKeycloakJwks(http::Client& client, const std::string& domain, const std::string& realm);

// Verifies `token` with the key its "kid" names and returns its claims; its
// time claims are checked against `now`.
Result<nlohmann::json> parseClaimsFromToken(const std::string& token, const JWKS& jwks,
                                            std::chrono::system_clock::time_point now);

}  // namespace morlo::auth
