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
  return {};
}

}  // namespace morlo::client
