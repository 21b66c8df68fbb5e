#pragma once
// The connection to the API server. Nothing is dialled here: the channel
// connects on its first call.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "net/proxy.h"

namespace grpc {
class Channel;
}

namespace morlo::api {

// A channel to target (host:port, handed to gRPC unchanged), plaintext when
// insecure, else TLS whose server certificate is checked against the trust
// store of tls::NewTrustStore (made for this channel from `env`) for the
// target's host. Answers of any size are accepted. The channel goes through
// the proxy that ProxyFor names; a proxy it cannot use is an error.
Result<std::shared_ptr<grpc::Channel>> Dial(const std::string& target, bool insecure, const Environment& env);

// The proxy of the connection to target by the rule of net/proxy.h, the
// target counted as an https URL (as grpc-go counts it, also when insecure).
// `why`, when given, gets the reason for the choice (net/proxy.h).
Result<std::optional<http::Proxy>> ProxyFor(const std::string& target, const Environment& env,
                                            std::string* why = nullptr);

// gRPC's text for a failure to connect through `proxy` ("failed to connect
// to all addresses; last error: UNKNOWN: ipv4:10.0.0.1:3128: HTTP proxy
// returned response code 407") as the HTTP client words the same failure
// (net/proxy.h); any other text as it is.
std::string ProxyFailureText(std::string message, const http::Proxy& proxy, const std::string& target);

// For NewApiClient's `describe`: ProxyFailureText with the proxy of the
// connection to target, or nothing when it has none.
std::function<std::string(std::string)> ProxyFailureWording(const std::string& target, const Environment& env);

}  // namespace morlo::api
