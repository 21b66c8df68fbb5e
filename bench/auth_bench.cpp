// Authenticate answered from a valid cache entry. The provider address is a
// closed port, so any network access would make the run fail.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "auth/cache.h"
#include "auth/client.h"
#include "auth/service_account.h"

namespace {

using namespace morlo::auth;

// Each benchmark seeds a scratch HOME with one cache entry, then times repeated Authenticate calls
// on a single client that reads through the same Context. The entry is found only if the key
// passed to requestHash matches the one Authenticate derives, so the key's arguments and the
// client's fields have to change together. Seeding comes before the timed loop and stays out of
// the measurement.
constexpr const char* kDomain = "https://127.0.0.1:1";

// A token set shaped like a Keycloak login's: three tokens of about 1 KB and
// the usual ID token claims.
Response Typical(const std::vector<std::string>& scopes) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Response r;
  r.AccessToken = std::string(1200, 'a');
  r.RefreshToken = std::string(900, 'r');
  r.IDToken = std::string(1100, 'i');
  // The entry stays valid for one hour from the moment it is built, in step with the exp claim: an
  // iat of 1000 gives an exp of 4600.
  r.TokenExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(3600);
  r.RefreshExpirationTime = r.TokenExpirationTime;
  r.Claims = {{"exp", now + 3600},        {"iat", now},
              {"auth_time", now},         {"jti", "6a3c8f1e-2b7d-4e59-9c1a-0f8e7d6c5b4a"},
              {"iss", kDomain},           {"aud", "norvek-morloctl"},
              {"sub", "f3b1c2d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},
              {"typ", "ID"},              {"azp", "norvek-morloctl"},
              {"nonce", std::string(44, 'n')}, {"session_state", "0c9d8e7f-6a5b-4c3d-2e1f-0a9b8c7d6e5f"},
              {"at_hash", "q1w2e3r4t5y6u7i8o9p0"}, {"acr", "1"},
              {"sid", "0c9d8e7f-6a5b-4c3d-2e1f-0a9b8c7d6e5f"}, {"email_verified", true},
              {"name", "Alice Example"},  {"preferred_username", "alice"},
              {"given_name", "Alice"},    {"family_name", "Example"},
              {"email", "alice@example.org"}};
  r.Scopes = scopes;
  return r;
}

struct CacheHome {
  std::string dir;
  CacheHome() {
    // The process id keeps runs started side by side out of each other's directory. Both
    // benchmarks in one process use the same path, one after the other.
    dir = (std::filesystem::temp_directory_path() / ("morlo-auth-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  ~CacheHome() { std::filesystem::remove_all(dir); }
  // What the authenticators run with: this HOME and nothing else.
  Context Ctx() const {
    Environment env = Environment::Of({{"HOME", dir}});
    // The client is built first, because the next line moves env away.
    auto client = std::make_shared<http::Client>(env);
    return Context(std::move(env), std::move(client));
  }
};

void BM_ClientAuthenticateCached(benchmark::State& state) {
  CacheHome home;
  Context ctx = home.Ctx();
  // The key lists openid although the call below passes only profile.
  writeCache(ctx.env, requestHash(kDomain, "NORVEK", "norvek-morloctl", {"profile", "openid"}),
             Typical({"profile", "openid"}));
  Client c(ctx);
  c.Name = "norvek-morloctl";
  c.Ports = {31007};
  c.KeycloakDomain = kDomain;
  for (auto _ : state) {
    auto r = c.Authenticate({"profile"});
    if (!r) {
      // SkipWithError does not leave the loop by itself, so the break must follow it.
      state.SkipWithError(r.error().What().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->AccessToken.data());
  }
}
BENCHMARK(BM_ClientAuthenticateCached);

void BM_ServiceAccountAuthenticateCached(benchmark::State& state) {
  CacheHome home;
  Context ctx = home.Ctx();
  // The scopes are part of the key here, while the stored response carries an empty list.
  writeCache(ctx.env, requestHash(kDomain, "NORVEK", "ci-bot", {"profile", "openid"}), Typical({}));
  ServiceAccountClient c(ctx);
  c.Username = "ci-bot";
  c.Password = "unused";
  c.KeycloakDomain = kDomain;
  for (auto _ : state) {
    auto r = c.Authenticate({"profile"});
    if (!r) {
      state.SkipWithError(r.error().What().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->AccessToken.data());
  }
}
BENCHMARK(BM_ServiceAccountAuthenticateCached);

}  // namespace

BENCHMARK_MAIN();
