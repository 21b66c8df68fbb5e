#pragma once
// gRPC status codes and the error texts built from them.

#include <string>
#include <string_view>

#include "base/error.h"

namespace grpc {
class Status;
}

namespace morlo::api {

// Status codes by number, as the wire carries them.
enum Code : int {
  kOK = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// The canonical name of a status code ("NotFound"), "Code(N)" for others.
std::string CodeName(int code);

// gRPC's failure to resolve a name ("DNS resolution failed for <target>:
// C-ares status is not ARES_SUCCESS ...: Domain name not found") with its
// c-ares part worded as the other lookups are ("lookup <host>: no such
// host"); any other text as it is.
std::string ResolutionText(std::string message);

// "rpc error: code = <name> desc = <message>", the code kept in Error::Code().
Error StatusError(int code, std::string_view message);
Error StatusError(const grpc::Status& status);

// The error of a call whose per-call credentials could not be obtained:
// Unauthenticated, the cause's text in the description and the cause kept.
Error PerCallCredentialsError(Error cause);

}  // namespace morlo::api
