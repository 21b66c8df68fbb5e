// The connection setup every API command runs first.

#include "api/channel.h"
#include "api/client.h"
#include "api/status.h"
#include "client/auth.h"
#include "client/config.h"
#include "client/options.h"
#include "net/address.h"
#include "base/strings.h"
#include "net/url.h"

namespace morlo::client {

namespace {

// The API client over a channel to the server, with the bearer token of the
// chosen authenticator on every call.
Result<std::shared_ptr<api::ApiClient>> dialApi(const BaseOptions& base) {
  if (base.Domain.empty()) {
    // Nothing to dial: each call says why, and where endpoints are read.
    return std::shared_ptr<api::ApiClient>(api::NewRefusingApiClient(api::StatusError(
        api::kUnavailable, "no server address: give --server, or an endpoint in a configuration file (config, "
                           "config.yaml and the like, looked for in " + ConfigSearchPath(base.env) + ")")));
  }
  // A proxy setting we cannot follow ends the command before any login.
  auto channel = api::Dial(base.Domain, base.Insecure, base.env);
  if (!channel) return Fail(channel.error());
  // The login reads the token cache below HOME, the provider's address and
  // the clock from the run's environment, and asks the provider through the
  // run's HTTP client.
  auth::Context login(base.env, base.HTTP());
  base.env.Debug([&] {
    return base.Username.empty() ? std::string("login: in the browser, unless the token cache serves")
                                 : "login: service account " + Quote(base.Username) + ", unless the token cache serves";
  });
  RPCCredentials creds = base.Username.empty()
                             ? GetUserCredentials(login, base.Insecure, base.io)
                             : GetServiceAccountCredentials(login, base.Username, base.Password, base.Insecure);
  // The header is attached to each call by the handle, over TLS and plaintext alike.
  api::MetadataHook metadata = [creds]() -> Result<api::Metadata> {
    auto headers = creds.GetRequestMetadata();
    if (!headers) return Fail(headers.error());
    return api::Metadata(headers->begin(), headers->end());
  };
  // Failures through a proxy are worded as the HTTP client words them.
  return std::shared_ptr<api::ApiClient>(api::NewApiClient(std::move(*channel), std::move(metadata), base.Domain,
                                                           api::ProxyFailureWording(base.Domain, base.env),
                                                           base.env.debug));
}

}  // namespace

Connectors Connectors::Real() { return {GetConfig, dialApi}; }

std::shared_ptr<http::Client> Factory::HTTP() const {
  if (!http_) http_ = connect.newHTTPClient(env);
  return http_;
}

Result<> BaseOptions::Init() {
  auto config = connect.loadConfig(env);
  if (!config) return Fail("error getting configuration: ", config.error());
  EndpointConfig active = config->ActiveEndpoint();
  // A value given by a flag is never replaced.
  std::string setting = "--server";
  if (Domain.empty()) {
    Domain = active.Domain;
    setting = "the domain of endpoint " + Quote(active.Name);
  }
  if (Registry.empty()) Registry = active.Registry;
  env.Debug([&] { return "server address " + Quote(http::RedactedAddress(Domain)) + " from " + setting; });
  // Nothing is dialled, and nothing reaches a proxy, from an address that
  // is not one. An empty one fails at the first call.
  if (!Domain.empty()) {
    if (auto checked = net::CheckAddress(Domain); !checked) {
      return Fail("invalid server address " + Quote(http::RedactedAddress(Domain)) + " in " + setting + ": ",
                  checked.error());
    }
  }

  auto api = connect.newApiClient(*this);
  if (!api) return Fail(api.error());
  Api = std::move(*api);
  return {};
}

}  // namespace morlo::client
