#pragma once
// The provider's two kinds of token answer and their turning into a Response.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.h"
#include "auth/response.h"
#include "base/error.h"

namespace morlo::auth {

// What the callback page posts back in the implicit flow: the redirect's
// fragment values, all texts.
struct keycloakImplicitResponse {
  std::string Token;      // "access_token"
  std::string IDToken;    // "id_token"
  std::string State;      // "session_state"
  std::string TType;      // "token_type"
  std::string ExpiresIn;  // "expires_in"
  std::string Error;      // "error_description"
};

// The JSON answer of the token endpoint (code exchange and refresh).
struct keycloakCodeResponse {
  std::string Token;          // "access_token"
  std::string IDToken;        // "id_token"
  std::string State;          // "session_state"
  int32_t ExpiresIn = 0;      // "expires_in"
  int32_t RefreshExpiresIn = 0;  // "refresh_expires_in"
  std::string RefreshToken;   // "refresh_token"
  std::string TType;          // "token_type"
  int32_t NotBeforePolicy = 0;  // "not-before-policy"
  std::string Scope;          // "scope"
  std::string Error;          // "error_description"
};

Result<keycloakImplicitResponse> DecodeImplicitResponse(std::string_view text);
Result<keycloakCodeResponse> DecodeCodeResponse(std::string_view text);

// The token's lifetimes are counted from `now`.
Result<Response> processImplicitResponse(const keycloakImplicitResponse& resp, const JWKS& jwks,
                                         const std::string& nonce, const std::vector<std::string>& scopes,
                                         std::chrono::system_clock::time_point now);
Result<Response> processCodeResponse(const keycloakCodeResponse& resp, const JWKS& jwks, const std::string& nonce,
                                     const std::vector<std::string>& scopes, std::chrono::system_clock::time_point now);

// The "nonce" claim must be a text equal to `nonce`.
Result<> checkNonce(const nlohmann::json& claims, const std::string& nonce);

}  // namespace morlo::auth
