#pragma once
// The service-account login: the account's name and password traded for a
// token with the client-credentials grant, answered from the cache while valid.

#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "auth/context.h"

namespace morlo::auth {

struct ServiceAccountClient : Authenticator {
  explicit ServiceAccountClient(Context context) : ctx(std::move(context)) {}

  Context ctx;
  std::string Username;        // client identifier, also the cache key's name
  std::string Password;        // used for the token request only
  std::string KeycloakDomain;  // empty: the built-in base URL
  std::string Realm;           // empty: "NORVEK"
  bool Insecure = false;       // plain HTTP to a provider on "localhost..."

  Result<Response> Authenticate(const std::vector<std::string>& scopes) override;
};

}  // namespace morlo::auth
