#pragma once
// Per-call credentials: a bearer token from the chosen authenticator on
// every remote call.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "auth/context.h"
#include "base/error.h"

namespace morlo::client {

// The scope asked for on every call; the authenticators add "openid".
inline const std::vector<std::string> clientScopes = {"profile"};
// The loopback port of the browser login's callback listener.
inline const std::vector<int> clientPorts = {31007};
inline constexpr const char* kClientID = "norvek-morloctl";

struct RPCCredentials {
  std::shared_ptr<auth::Authenticator> a;
  bool secure = true;

  // The "authorization" header for one call.
  Result<std::map<std::string, std::string>> GetRequestMetadata() const;
  bool RequireTransportSecurity() const { return secure; }
};

// The interactive browser login; instructions go to `out`.
RPCCredentials GetUserCredentials(const auth::Context& ctx, bool unsafe, std::ostream& out);
RPCCredentials GetServiceAccountCredentials(const auth::Context& ctx, const std::string& username,
                                            const std::string& password, bool unsafe);

}  // namespace morlo::client
