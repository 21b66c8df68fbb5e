#pragma once
// The token cache: one file per login request below the home directory,
// named by a checksum of the request, holding one Response as JSON.

#include <optional>
#include <string>
#include <vector>

#include "auth/response.h"
#include "base/env.h"
#include "base/error.h"

namespace morlo::auth {

// The base URL with "https://" (or, when httpOnly, "http://") made explicit;
// plain HTTP is refused unless the host begins with "localhost".
Result<std::string> secureDomain(const std::string& rawurl, bool httpOnly);

// The scopes with "openid" appended unless one of them is exactly "openid".
std::vector<std::string> ensureOpenIdScopeIsPresent(const std::vector<std::string>& scopes);

// The cache key: CRC-32 of the request's compact JSON, as a signed decimal.
std::string requestHash(const std::string& keycloakDomain, const std::string& realm, const std::string& name,
                        const std::vector<std::string>& scopes);

// The cache lives below the HOME of `env`.
std::string absCacheDirPath(const Environment& env);
std::string absFilePath(const Environment& env, const std::string& name);

Result<std::string> readCacheFile(const Environment& env, const std::string& name);
Result<> writeCacheFile(const Environment& env, const std::string& name, const std::string& body);

struct CachedResponse {
  std::optional<Response> response;  // none: absent or without a numeric "exp" claim
  bool valid = false;                // "exp" lies more than 10 seconds ahead of the clock of `env`
};

CachedResponse readCache(const Environment& env, const std::string& hash);
// Stores `r` owner-only; a failure is silent, the login still succeeds.
void writeCache(const Environment& env, const std::string& hash, const Response& r);

// The common start of both authenticators: the provider's base URL (the
// default from `env`, normalised) and realm, "openid" added, the cache key.
struct SettledRequest {
  std::string keycloakDomain;
  std::string realm;
  std::vector<std::string> scopes;
  std::string hash;
};
Result<SettledRequest> settleRequest(const Environment& env, const std::string& keycloakDomain,
                                     const std::string& realm, bool insecure, const std::string& name,
                                     const std::vector<std::string>& scopes);

}  // namespace morlo::auth
