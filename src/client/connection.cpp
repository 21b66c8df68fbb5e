// The connection setup every API command runs first.

#include "api/channel.h"
#include "api/client.h"
#include "client/auth.h"
#include "client/config.h"
#include "client/options.h"

namespace morlo::client {

Result<> BaseOptions::Init() {
  auto config = GetConfig();
  if (!config) return Fail("error getting configuration: ", config.error());
  EndpointConfig active = config->ActiveEndpoint();
  // A value given by a flag is never replaced.
  if (Domain.empty()) Domain = active.Domain;
  if (Registry.empty()) Registry = active.Registry;

  RPCCredentials creds = Username.empty() ? GetUserCredentials(Insecure, io.out)
                                          : GetServiceAccountCredentials(Username, Password, Insecure);
  // The header is attached to each call by the handle, over TLS and plaintext alike.
  api::MetadataHook metadata = [creds]() -> Result<api::Metadata> {
    auto headers = creds.GetRequestMetadata();
    if (!headers) return Fail(headers.error());
    return api::Metadata(headers->begin(), headers->end());
  };
  Api = api::NewApiClient(api::Dial(Domain, Insecure), std::move(metadata));
  return {};
}

}  // namespace morlo::client
