#pragma once
// The connection to the API server. Nothing is dialled here: the channel
// connects on its first call.

#include <memory>
#include <string>

namespace grpc {
class Channel;
}

namespace morlo::api {

// A channel to target (host:port, handed to gRPC unchanged), plaintext when
// insecure, else TLS verified against TrustedRootsPem() for the target's host.
// Answers of any size are accepted.
std::shared_ptr<grpc::Channel> Dial(const std::string& target, bool insecure);

// The certificates TLS trusts, as PEM: the system store, plus the files named
// by SSL_CERT_FILE and the files in the directories of SSL_CERT_DIR
// (colon-separated) when set. Unreadable files are skipped.
std::string TrustedRootsPem();

}  // namespace morlo::api
