#include "auth/cache.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>

#include "auth/endpoints.h"
#include "net/address.h"
#include "record/json_text.h"
#include "base/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "net/http.h"
#include "base/strings.h"

namespace morlo::auth {

Result<std::string> secureDomain(const std::string& rawurl, bool httpOnly) {
  std::string url = rawurl;
  if (!httpOnly && url.rfind("https://", 0) != 0) {
    if (url.rfind("http://", 0) == 0) url.erase(0, 7);
    url = "https://" + url;
  }
  if (httpOnly && url.rfind("http://", 0) != 0) url = "http://" + url;
  auto parsed = http::ParseURL(url);
  if (!parsed) return Fail(parsed.error());
  if (auto checked = net::CheckURLAddress(*parsed); !checked) {
    return Fail("invalid identity provider address " + Quote(http::Redacted(url)) + ": ", checked.error());
  }
  if (parsed->host.rfind("localhost", 0) != 0 && parsed->scheme != "https") {
    return Fail("insecure (http) can only be used on localhost");
  }
  return url;
}

std::vector<std::string> ensureOpenIdScopeIsPresent(const std::vector<std::string>& scopes) {
  std::vector<std::string> out = scopes;
  for (const auto& s : scopes) {
    if (s == "openid") return out;
  }
  out.push_back("openid");
  return out;
}

std::string requestHash(const std::string& keycloakDomain, const std::string& realm, const std::string& name,
                        const std::vector<std::string>& scopes) {
  std::string json = "{\"KeycloakDomain\":";
  jsontext::AppendString(json, keycloakDomain);
  json += ",\"Realm\":";
  jsontext::AppendString(json, realm);
  json += ",\"Name\":";
  jsontext::AppendString(json, name);
  json += ",\"Scopes\":";
  if (scopes.empty()) {
    json += "null";
  } else {
    json += '[';
    for (size_t i = 0; i < scopes.size(); ++i) {
      if (i) json += ',';
      jsontext::AppendString(json, scopes[i]);
    }
    json += ']';
  }
  json += '}';
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(json.data()), static_cast<uInt>(json.size()));
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(crc)));
}

std::string absCacheDirPath(const Environment& env) {
  // The user profile directory on Windows.
  std::string home = env.Get(kHomeVariable);
  std::string dir = std::string(".config") + kPathSeparator + "norvek" + kPathSeparator + "cli-auth";
  return home.empty() ? dir : home + kPathSeparator + dir;
}

std::string absFilePath(const Environment& env, const std::string& name) {
  return absCacheDirPath(env) + kPathSeparator + name;
}

// A token set is a few kilobytes; a file far larger, or one that is no
// regular file (a FIFO would block, a device never end), is no cache entry.
constexpr size_t kMaxCacheBytes = 16 << 20;

Result<std::string> readCacheFile(const Environment& env, const std::string& name) {
  return ReadRegularFile(absFilePath(env, name), kMaxCacheBytes);
}

Result<> writeCacheFile(const Environment& env, const std::string& name, const std::string& body) {
  std::string dir = absCacheDirPath(env);
  auto exists = PathExists(dir);
  if (!exists) return Fail(exists.error());
  if (!*exists) {
    if (auto ok = MkdirAll(dir, 0700); !ok) return ok;
  }
  // Temporary file and rename: a concurrent reader never sees half a file.
  return WriteFileAtomic(absFilePath(env, name), body, 0600);
}

namespace {

CachedResponse readCacheEntry(const Environment& env, const std::string& hash) {
  auto body = readCacheFile(env, hash);
  if (!body) return {};
  Response r = DecodeResponseLenient(*body);
  if (!r.Claims.is_object()) return {};
  auto exp = r.Claims.find("exp");
  if (exp == r.Claims.end() || !exp->is_number()) return {};
  double expiry = std::trunc(exp->get<double>());
  // Beyond the clock's range either way the answer is plain.
  bool valid = expiry > 9e9;
  if (expiry >= -9e9 && expiry <= 9e9) {
    auto expiresAt = std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<int64_t>(expiry)));
    valid = env.now() + std::chrono::seconds(10) < expiresAt;
  }
  return {std::move(r), valid};
}

}  // namespace

CachedResponse readCache(const Environment& env, const std::string& hash) {
  CachedResponse cached = readCacheEntry(env, hash);
  env.Debug([&] {
    return "token cache " + absFilePath(env, hash) + ": " +
           (cached.valid ? "hit" : cached.response ? "expired" : "miss");
  });
  return cached;
}


void writeCache(const Environment& env, const std::string& hash, const Response& r) {
  (void)writeCacheFile(env, hash, EncodeResponse(r));
}

Result<SettledRequest> settleRequest(const Environment& env, const std::string& keycloakDomain,
                                     const std::string& realm, bool insecure, const std::string& name,
                                     const std::vector<std::string>& scopes) {
  auto domain = secureDomain(keycloakDomain.empty() ? DefaultIdpURL(env) : keycloakDomain, insecure);
  if (!domain) return Fail(domain.error());
  SettledRequest settled;
  settled.keycloakDomain = std::move(*domain);
  settled.realm = realm.empty() ? kDefaultRealm : realm;
  settled.scopes = ensureOpenIdScopeIsPresent(scopes);
  settled.hash = requestHash(settled.keycloakDomain, settled.realm, name, settled.scopes);
  return settled;
}

}  // namespace morlo::auth
