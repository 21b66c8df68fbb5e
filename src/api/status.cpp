#include "api/status.h"

#include <grpcpp/support/status.h>

#include <array>

#include "net/resolver.h"
#include "base/utf8.h"

namespace morlo::api {

namespace {

constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated",
};

std::string statusText(int code, std::string_view message) {
  std::string text = "rpc error: code = ";
  text += CodeName(code);
  text += " desc = ";
  text += message;
  return text;
}

}  // namespace

std::string CodeName(int code) {
  if (code >= 0 && static_cast<size_t>(code) < kCodeNames.size()) return std::string(kCodeNames[code]);
  return "Code(" + std::to_string(code) + ")";
}

Error StatusError(int code, std::string_view message) { return Error(statusText(code, message)).WithCode(code); }

// gRPC's failure to resolve the server ("DNS resolution failed for <target>:
// C-ares status is not ARES_SUCCESS qtype=A name=<host> is_balancer=0:
// Domain name not found"), its c-ares part worded as the other lookups are:
// "lookup <host>: no such host".
std::string ResolutionText(std::string message) {
  const std::string_view prefix = "DNS resolution failed for ";
  const std::string_view ares = ": C-ares status is not ARES_SUCCESS ";
  size_t at = message.find(ares);
  if (!message.starts_with(prefix) || at == std::string::npos) return message;
  size_t name = message.find(" name=", at);
  size_t nameEnd = name == std::string::npos ? name : message.find(' ', name + 6);
  size_t reason = message.rfind(": ");
  if (nameEnd == std::string::npos || reason < nameEnd) return message;
  std::string words = net::LookupReason(std::string_view(message).substr(reason + 2));
  if (words.empty()) return message;
  return message.substr(0, at) + ": lookup " + message.substr(name + 6, nameEnd - name - 6) + ": " + words;
}

// The server's message is outside text: its controls are shown escaped.
Error StatusError(const grpc::Status& status) {
  std::string message = status.error_message();
  if (status.error_code() == grpc::StatusCode::UNAVAILABLE) message = ResolutionText(std::move(message));
  return StatusError(status.error_code(), EscapeControls(message));
}

Error PerCallCredentialsError(Error cause) {
  std::string message = "transport: per-RPC creds failed due to error: " + cause.What();
  return Error(statusText(kUnauthenticated, message), std::move(cause)).WithCode(kUnauthenticated);
}

}  // namespace morlo::api
