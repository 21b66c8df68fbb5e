#pragma once
// Where the identity provider's OpenID Connect endpoints live.

#include <cstdint>
#include <string>

#include "base/env.h"

namespace morlo::auth {

inline constexpr const char* kDefaultRealm = "NORVEK";
inline constexpr const char* kDefaultIdpURL = "https://auth.morlo.norvek.io";

// Most bytes taken from any answer of the provider: far more than real key
// sets and token answers hold, so that a hostile one cannot fill memory.
inline constexpr uint64_t kMaxProviderAnswer = 16 << 20;

// The built-in base URL, or MORLOCTL_IDP_URL when `env` sets it.
std::string DefaultIdpURL(const Environment& env);

// base + "/auth/realms/" + realm + "/protocol/openid-connect" + endpoint
std::string OpenIDConnectURL(const std::string& base, const std::string& realm, const std::string& endpoint);

}  // namespace morlo::auth
