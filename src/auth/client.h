#pragma once
// The interactive login: token cache, refresh, then an OpenID Connect login
// in the user's browser with a loopback callback server.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "auth/context.h"
#include "net/http_server.h"
#include "base/error.h"

namespace morlo::auth {

enum Flow : int { ImplicitFlow = 0, PKCECodeFlow = 1 };

struct Client : Authenticator {
  explicit Client(Context context) : ctx(std::move(context)) {}

  Context ctx;
  morlo::auth::Flow Flow = ImplicitFlow;
  std::string Name;         // client identifier at the provider, also the cache key's name
  std::vector<int> Ports;   // callback ports to try, in order
  std::string KeycloakDomain;  // empty: the built-in base URL
  std::string Realm;           // empty: "NORVEK"
  bool DisableDialog = false;  // true: the authorization URL is not printed
  bool Insecure = false;       // plain HTTP to a provider on "localhost..."
  std::ostream* Out = nullptr;  // where instructions go (the program's standard output)

  Result<Response> Authenticate(const std::vector<std::string>& scopes) override;
};

// A socket listening on 127.0.0.1 at the first of `ports` that can be taken.
Result<std::unique_ptr<Listener>> listenerForFirstFreePort(const std::vector<int>& ports);

// 32 random bytes, base64url with padding: 44 characters.
Result<std::string> generateNonce(const RandomSource& randomBytes);
// 32 random bytes, base64url without padding: 43 characters.
Result<std::string> createVerifier(const RandomSource& randomBytes);
// S256: base64url of the SHA-256 of the verifier's characters.
std::string createChallenge(const std::string& verifier);
std::string base64URLEncode(std::string_view bytes);

// url + "?" + key=value pairs joined by "&", written as they stand.
std::string setURLParams(const std::string& url, const std::map<std::string, std::string>& params);

}  // namespace morlo::auth
