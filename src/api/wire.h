#pragma once
// The one place that speaks gRPC's internal call API (grpc::internal, as
// gRPC 1.51 has it): a unary call by method name whose answer is read as
// protobuf reads it, each piece of its bytes freed once read past, so that a
// long list is never held as bytes and as a message at once.

#include <google/protobuf/message_lite.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <string_view>

namespace morlo::api::wire {

enum class Answer {
  kRead,        // reply holds the answer
  kFailed,      // the call failed: its status says why
  kNoPayload,   // the answer's bytes could not be had
  kUnreadable,  // the bytes are no such message
};

struct Outcome {
  Answer answer;
  grpc::Status status;
};

// Calls the Api service's `method` ("ListApplications").
Outcome Call(grpc::Channel& channel, grpc::ClientContext& context, std::string_view method,
             const google::protobuf::MessageLite& request, google::protobuf::MessageLite& reply);

// An empty call to no method: on a failed channel it fails at once with the
// connection's error; on one that is up it carries nothing.
grpc::Status Probe(grpc::Channel& channel);

}  // namespace morlo::api::wire
