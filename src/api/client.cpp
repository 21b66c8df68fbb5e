#include "api/client.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "api/status.h"
#include "api/wire.h"
#include "base/strings.h"
#include "net/url.h"
#include "base/utf8.h"
#include "norvek/morlo/api/api.grpc.pb.h"

// windows.h, which gRPC's headers include on Windows, names GetMessage as a macro.
#undef GetMessage

namespace morlo::api {

namespace {

// gRPC aborts the process on a header it cannot send, so each is checked
// first (names lower-cased as HTTP/2 wants them). The value is never quoted:
// it may be a token.
Result<void> addMetadata(grpc::ClientContext& context, const Metadata& headers) {
  for (const auto& [rawName, value] : headers) {
    std::string name = ToLower(rawName);
    bool legalName =
        !name.empty() && name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz-_.") == std::string::npos;
    if (!legalName) {
      return Fail(
          StatusError(kInternal, "header key " + Quote(name) + " contains illegal characters not in [0-9a-z-_.]"));
    }
    bool binary = name.ends_with("-bin");
    for (unsigned char c : value) {
      if (!binary && (c < 0x20 || c > 0x7e)) {
        return Fail(StatusError(kInternal,
                                "header key " + Quote(name) + " contains value with non-printable ASCII characters"));
      }
    }
    context.AddMetadata(name, value);
  }
  return {};
}

using google::protobuf::FieldDescriptor;

// A text field as the user knows it: the names of the command line.
std::string fieldNoun(const FieldDescriptor& field) {
  static const std::map<std::string, std::string, std::less<>> nouns = {
      {"Application.namespace", "application namespace"},
      {"Application.name", "application name"},
      {"Deployment.namespace", "deployment namespace"},
      {"Deployment.name", "deployment name"},
      {"Deployment.app_namespace", "application namespace"},
      {"Deployment.app_name", "application name"},
      {"Namespace.name", "namespace"},
      {"EnvVar.name", "environment variable name"},
      {"EnvVar.value", "environment variable value"},
      {"EnvVar.key", "environment variable key"},
      {"RegisterApplicationRequest.namespace", "application namespace"},
      {"RegisterApplicationRequest.name", "application name"},
      {"UnregisterApplicationRequest.namespace", "application namespace"},
      {"UnregisterApplicationRequest.name", "application name"},
      {"ReleaseApplicationRequest.src_namespace", "application namespace"},
      {"ReleaseApplicationRequest.src_name", "application name"},
      {"ReleaseApplicationRequest.dst_namespace", "release namespace"},
      {"ReleaseApplicationRequest.dst_name", "release name"},
      {"InstantiateDeploymentRequest.app_namespace", "application namespace"},
      {"InstantiateDeploymentRequest.app_name", "application name"},
      {"InstantiateDeploymentRequest.deployment_namespace", "deployment namespace"},
      {"InstantiateDeploymentRequest.deployment_name", "deployment name"},
      {"UpdateDeploymentRequest.namespace", "deployment namespace"},
      {"UpdateDeploymentRequest.name", "deployment name"},
      {"DeleteDeploymentRequest.namespace", "deployment namespace"},
      {"DeleteDeploymentRequest.name", "deployment name"},
  };
  const std::string& message = field.containing_type()->name();
  auto it = nouns.find(message + "." + field.name());
  if (it != nouns.end()) return it->second;
  std::string noun = field.name();
  std::replace(noun.begin(), noun.end(), '_', ' ');
  // Fields of a request are named for themselves ("repository", "commit").
  return message.ends_with("Request") ? noun : ToLower(message) + " " + noun;
}

// The first text field of message, nested ones included, that holds no UTF-8.
const FieldDescriptor* invalidUtf8Field(const google::protobuf::Message& message) {
  const auto* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  std::string scratch;
  for (const FieldDescriptor* field : fields) {
    int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
    for (int i = 0; i < count; ++i) {
      if (field->type() == FieldDescriptor::TYPE_STRING) {
        const std::string& text = field->is_repeated()
                                      ? reflection->GetRepeatedStringReference(message, field, i, &scratch)
                                      : reflection->GetStringReference(message, field, &scratch);
        if (!ValidUtf8(text)) return field;
      } else if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
        const auto& inner = field->is_repeated() ? reflection->GetRepeatedMessage(message, field, i)
                                                 : reflection->GetMessage(message, field);
        if (const FieldDescriptor* bad = invalidUtf8Field(inner)) return bad;
      }
    }
  }
  return nullptr;
}

// Text fields must hold UTF-8, or protobuf complains on standard error and
// the server refuses the request without a word. Such a request is refused
// here, before anything is sent, naming the field but not its value (it may
// be a secret, and it is no printable text).
Result<void> checkUtf8(const google::protobuf::Message& message) {
  if (const FieldDescriptor* bad = invalidUtf8Field(message)) return Fail("invalid " + fieldNoun(*bad) + ": not valid UTF-8");
  return {};
}

// Why an answer did not parse, in the Go runtime's words: a text field that
// is no UTF-8 (protobuf stops there, the text read), else bytes that are no message.
std::string unmarshalCause(const google::protobuf::Message& reply) {
  if (const FieldDescriptor* bad = invalidUtf8Field(reply))
    return "proto: field " + bad->full_name() + " contains invalid UTF-8";
  return "proto: cannot parse invalid wire-format data";
}

class apiClient final : public ApiClient {
 public:
  apiClient(std::shared_ptr<grpc::Channel> channel, MetadataHook metadata, std::string target,
            std::function<std::string(std::string)> describe, std::function<void(const std::string&)> debug)
      : channel_(std::move(channel)), metadata_(std::move(metadata)), target_(std::move(target)),
        shownTarget_(http::RedactedAddress(target_)), describe_(std::move(describe)), debug_(std::move(debug)) {}

  Result<pb::Response> PushBranch(const pb::PushBranchRequest& r) override {
    return call<pb::Response>("PushBranch", r);
  }
  Result<pb::ApplicationList> ListApplications(const pb::ListApplicationsRequest& r) override {
    return call<pb::ApplicationList>("ListApplications", r);
  }
  Result<pb::DeploymentList> ListDeployments(const pb::ListDeploymentsRequest& r) override {
    return call<pb::DeploymentList>("ListDeployments", r);
  }
  Result<pb::NamespaceList> ListNamespaces(const pb::ListNamespacesRequest& r) override {
    return call<pb::NamespaceList>("ListNamespaces", r);
  }
  Result<pb::Response> RegisterApplication(const pb::RegisterApplicationRequest& r) override {
    return call<pb::Response>("RegisterApplication", r);
  }
  Result<pb::Response> UnregisterApplication(const pb::UnregisterApplicationRequest& r) override {
    return call<pb::Response>("UnregisterApplication", r);
  }
  Result<pb::Response> ReleaseApplication(const pb::ReleaseApplicationRequest& r) override {
    return call<pb::Response>("ReleaseApplication", r);
  }
  Result<pb::Response> InstantiateDeployment(const pb::InstantiateDeploymentRequest& r) override {
    return call<pb::Response>("InstantiateDeployment", r);
  }
  Result<pb::Response> UpdateDeployment(const pb::UpdateDeploymentRequest& r) override {
    return call<pb::Response>("UpdateDeployment", r);
  }
  Result<pb::Response> DeleteDeployment(const pb::DeleteDeploymentRequest& r) override {
    return call<pb::Response>("DeleteDeployment", r);
  }

 private:
  template <class Reply, class Request>
  Result<Reply> call(std::string_view name, const Request& request) {
    if (!debug_) return attempt<Reply>(name, request);
    auto start = std::chrono::steady_clock::now();
    auto reply = attempt<Reply>(name, request);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::string status = reply ? "OK" : reply.error().Code() ? CodeName(reply.error().Code()) : "not sent";
    debug_("call " + std::string(name) + ": " + status + " in " + std::to_string(ms) + " ms");
    return reply;
  }

  template <class Reply, class Request>
  Result<Reply> attempt(std::string_view name, const Request& request) {
    // Before the credentials: a malformed request needs no login.
    if (auto ok = checkUtf8(request); !ok) return Fail(std::move(ok).error());
    if (refusal_) return Fail(*refusal_);
    grpc::ClientContext context;
    if (metadata_) {
      if (auto up = connected(); !up) return Fail(std::move(up).error());
      auto headers = metadata_();
      if (!headers) return Fail(PerCallCredentialsError(std::move(headers).error()));
      if (auto added = addMetadata(context, *headers); !added) return Fail(std::move(added).error());
    }
    Reply reply;
    auto outcome = wire::Call(*channel_, context, name, request, reply);
    switch (outcome.answer) {
      case wire::Answer::kRead:
        return reply;
      case wire::Answer::kFailed:
        return Fail(statusError(outcome.status));
      case wire::Answer::kNoPayload:
        return Fail(StatusError(grpc::Status(grpc::StatusCode::INTERNAL, "No payload")));
      case wire::Answer::kUnreadable:
        // Worded as the Go runtime words it; protobuf says no more than that the bytes do not parse.
        return Fail(StatusError(kInternal, "grpc: failed to unmarshal the received message: " + unmarshalCause(reply)));
    }
    return reply;
  }

  // Credentials are asked for only once the connection is up: a missing or
  // unreachable server, or one failing the TLS check, fails the call with
  // the connection's error before any login (a browser, a token request).
  Result<void> connected() {
    for (;;) {
      grpc_connectivity_state state = channel_->GetState(true);
      if (state == GRPC_CHANNEL_READY) return {};
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return connectionError();
      channel_->WaitForStateChange(state, gpr_inf_future(GPR_CLOCK_MONOTONIC));
    }
  }

  // The channel says only that it failed; the text is what a call on it
  // fails with. An empty call to no method gives it: it fails at once on a
  // failed channel, and carries nothing should the channel be up by then.
  Result<void> connectionError() {
    grpc::Status status = wire::Probe(*channel_);
    if (status.ok() || channel_->GetState(false) == GRPC_CHANNEL_READY) return {};
    return Fail(statusError(status));
  }

  // The call's status as an error, the target's password masked.
  Error statusError(const grpc::Status& status) const {
    std::string message = status.error_message();
    if (describe_) message = describe_(std::move(message));
    if (shownTarget_ != target_)
      for (size_t at = 0; (at = message.find(target_, at)) != std::string::npos; at += shownTarget_.size())
        message.replace(at, target_.size(), shownTarget_);
    return StatusError(grpc::Status(status.error_code(), message));
  }

  std::shared_ptr<grpc::Channel> channel_;
  MetadataHook metadata_;
  std::string target_;
  std::string shownTarget_;
  std::function<std::string(std::string)> describe_;
  std::function<void(const std::string&)> debug_;

 public:
  std::optional<Error> refusal_;
};

}  // namespace

std::unique_ptr<ApiClient> NewRefusingApiClient(Error why) {
  auto client = std::make_unique<apiClient>(nullptr, nullptr, "", nullptr, nullptr);
  client->refusal_ = std::move(why);
  return client;
}

std::unique_ptr<ApiClient> NewApiClient(std::shared_ptr<grpc::Channel> channel, MetadataHook metadata,
                                        std::string target, std::function<std::string(std::string)> describe,
                                        std::function<void(const std::string&)> debug) {
  return std::make_unique<apiClient>(std::move(channel), std::move(metadata), std::move(target), std::move(describe),
                                     std::move(debug));
}

}  // namespace morlo::api
