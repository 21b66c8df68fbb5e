#pragma once
// The token set both authenticators return and the token cache stores.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "auth/time.h"
#include "base/error.h"

namespace morlo::auth {

struct Context;

struct Response {
  std::string RefreshToken;
  Time RefreshExpirationTime;
  std::string AccessToken;
  Time TokenExpirationTime;
  std::string IDToken;
  nlohmann::json Claims;  // an object, or null when there are none
  std::vector<std::string> Scopes;

  // True when the refresh token lapses within `leeway` from now.
  bool refreshTokenExpired(std::chrono::seconds leeway, std::chrono::system_clock::time_point now) const;

  // Trades the refresh token of this stale record for a new token set,
  // which is also written to the cache (refresh.cpp).
  Result<Response> Refresh(const Context& ctx, const std::string& keycloakDomain, const std::string& realm,
                           const std::string& name, const std::string& clientID) const;
};

// The cache file form: compact JSON, members in field order.
std::string EncodeResponse(const Response& r);

// Decoding as the cache needs it: text that is not JSON gives an empty
// record, a member of the wrong type is skipped.
Response DecodeResponseLenient(std::string_view text);

// Decoding of an answer: any problem is an error.
Result<Response> DecodeResponse(std::string_view text);

}  // namespace morlo::auth
