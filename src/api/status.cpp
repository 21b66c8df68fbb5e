#include "api/status.h"

#include <grpcpp/support/status.h>

#include <array>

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

// The server's message is outside text: its controls are shown escaped.
Error StatusError(const grpc::Status& status) {
  return StatusError(status.error_code(), EscapeControls(status.error_message()));
}

Error PerCallCredentialsError(Error cause) {
  std::string message = "transport: per-RPC creds failed due to error: " + cause.What();
  return Error(statusText(kUnauthenticated, message), std::move(cause)).WithCode(kUnauthenticated);
}

}  // namespace morlo::api
