#pragma once
// The connection to the API server. Nothing is dialled here: the channel
// connects on its first call.

#include <memory>
#include <string>

#include "base/env.h"

namespace grpc {
class Channel;
}

namespace morlo::api {

// A channel to target (host:port, handed to gRPC unchanged), plaintext when
// insecure, else TLS whose server certificate is checked against the trust
// store of tls::NewTrustStore (made for this channel from `env`) for the
// target's host. Answers of any size are accepted.
std::shared_ptr<grpc::Channel> Dial(const std::string& target, bool insecure, const Environment& env);

}  // namespace morlo::api
