#pragma once
// The "/callback" route of the login's loopback server.

#include <string>
#include <variant>

#include "auth/client.h"
#include "auth/handover.h"
#include "net/http_server.h"
#include "auth/keycloak.h"

namespace morlo::auth {

// What arrives from the browser: an authorization code, an implicit-flow
// answer, or an error.
using CallbackEvent = std::variant<std::string, keycloakImplicitResponse, Error>;

Handler callbackHandler(Flow flow, Handover<CallbackEvent>& handover);

}  // namespace morlo::auth
