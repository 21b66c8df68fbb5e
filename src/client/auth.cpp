#include "client/auth.h"

#include "auth/client.h"
#include "auth/service_account.h"

namespace morlo::client {

Result<std::map<std::string, std::string>> RPCCredentials::GetRequestMetadata() const {
  auto response = a->Authenticate(clientScopes);
  if (!response) return Fail(response.error());
  return std::map<std::string, std::string>{{"authorization", "Bearer " + response->AccessToken}};
}

RPCCredentials GetUserCredentials(const auth::Context& ctx, bool unsafe, std::ostream& out) {
  auto client = std::make_shared<auth::Client>(ctx);
  client->Flow = auth::ImplicitFlow;
  client->Name = kClientID;
  client->Ports = clientPorts;
  client->DisableDialog = false;
  client->Out = &out;
  return {client, !unsafe};
}

RPCCredentials GetServiceAccountCredentials(const auth::Context& ctx, const std::string& username,
                                            const std::string& password, bool unsafe) {
  auto client = std::make_shared<auth::ServiceAccountClient>(ctx);
  client->Username = username;
  client->Password = password;
  return {client, !unsafe};
}

}  // namespace morlo::client
