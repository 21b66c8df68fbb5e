#include "api/client.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "api/status.h"
#include "base/strings.h"
#include "norvek/morlo/api/api.grpc.pb.h"

namespace morlo::api {

namespace {

using Stub = pb::Api::Stub;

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

class apiClient final : public ApiClient {
 public:
  apiClient(std::shared_ptr<grpc::Channel> channel, MetadataHook metadata)
      : stub_(pb::Api::NewStub(std::move(channel))), metadata_(std::move(metadata)) {}

  Result<pb::Response> PushBranch(const pb::PushBranchRequest& r) override { return call(&Stub::PushBranch, r); }
  Result<pb::ApplicationList> ListApplications(const pb::ListApplicationsRequest& r) override {
    return call(&Stub::ListApplications, r);
  }
  Result<pb::DeploymentList> ListDeployments(const pb::ListDeploymentsRequest& r) override {
    return call(&Stub::ListDeployments, r);
  }
  Result<pb::NamespaceList> ListNamespaces(const pb::ListNamespacesRequest& r) override {
    return call(&Stub::ListNamespaces, r);
  }
  Result<pb::Response> RegisterApplication(const pb::RegisterApplicationRequest& r) override {
    return call(&Stub::RegisterApplication, r);
  }
  Result<pb::Response> UnregisterApplication(const pb::UnregisterApplicationRequest& r) override {
    return call(&Stub::UnregisterApplication, r);
  }
  Result<pb::Response> ReleaseApplication(const pb::ReleaseApplicationRequest& r) override {
    return call(&Stub::ReleaseApplication, r);
  }
  Result<pb::Response> InstantiateDeployment(const pb::InstantiateDeploymentRequest& r) override {
    return call(&Stub::InstantiateDeployment, r);
  }
  Result<pb::Response> UpdateDeployment(const pb::UpdateDeploymentRequest& r) override {
    return call(&Stub::UpdateDeployment, r);
  }
  Result<pb::Response> DeleteDeployment(const pb::DeleteDeploymentRequest& r) override {
    return call(&Stub::DeleteDeployment, r);
  }

 private:
  template <class Request, class Reply>
  Result<Reply> call(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                     const Request& request) {
    grpc::ClientContext context;
    if (metadata_) {
      auto headers = metadata_();
      if (!headers) return Fail(PerCallCredentialsError(std::move(headers).error()));
      if (auto added = addMetadata(context, *headers); !added) return Fail(std::move(added).error());
    }
    Reply reply;
    grpc::Status status = (stub_.get()->*method)(&context, request, &reply);
    if (!status.ok()) return Fail(StatusError(status));
    return reply;
  }

  std::unique_ptr<Stub> stub_;
  MetadataHook metadata_;
};

}  // namespace

std::unique_ptr<ApiClient> NewApiClient(std::shared_ptr<grpc::Channel> channel, MetadataHook metadata) {
  return std::make_unique<apiClient>(std::move(channel), std::move(metadata));
}

}  // namespace morlo::api
