#pragma once
// The client handle of the platform's Api service: one operation per method,
// each a plain unary call with no deadline. Failures come back as the call's
// status error ("rpc error: code = ... desc = ...", see status.h).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "norvek/morlo/api/api.pb.h"

namespace grpc {
class Channel;
}

namespace morlo::api {

namespace pb = ::norvek::morlo::api;

// Header name and value pairs sent with one call.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Asked before every call for the headers to send with it (the bearer token).
// A failure fails the call with Unauthenticated before anything is sent.
using MetadataHook = std::function<Result<Metadata>()>;

class ApiClient {
 public:
  virtual ~ApiClient() = default;

  virtual Result<pb::Response> PushBranch(const pb::PushBranchRequest& request) = 0;
  virtual Result<pb::ApplicationList> ListApplications(const pb::ListApplicationsRequest& request) = 0;
  virtual Result<pb::DeploymentList> ListDeployments(const pb::ListDeploymentsRequest& request) = 0;
  virtual Result<pb::NamespaceList> ListNamespaces(const pb::ListNamespacesRequest& request) = 0;
  virtual Result<pb::Response> RegisterApplication(const pb::RegisterApplicationRequest& request) = 0;
  virtual Result<pb::Response> UnregisterApplication(const pb::UnregisterApplicationRequest& request) = 0;
  virtual Result<pb::Response> ReleaseApplication(const pb::ReleaseApplicationRequest& request) = 0;
  virtual Result<pb::Response> InstantiateDeployment(const pb::InstantiateDeploymentRequest& request) = 0;
  virtual Result<pb::Response> UpdateDeployment(const pb::UpdateDeploymentRequest& request) = 0;
  virtual Result<pb::Response> DeleteDeployment(const pb::DeleteDeploymentRequest& request) = 0;
};

// The handle over a channel (see channel.h). The hook may be empty. The
// channel's target, when given, is shown with its password masked where a
// failure names it (an address that does not resolve).
// `describe`, when given, rewords each failure's message first (a failure
// to connect through a proxy); `debug`, when given, takes a line for each
// call: its method, status and time.
std::unique_ptr<ApiClient> NewApiClient(std::shared_ptr<grpc::Channel> channel, MetadataHook metadata = nullptr,
                                        std::string target = {},
                                        std::function<std::string(std::string)> describe = nullptr,
                                        std::function<void(const std::string&)> debug = nullptr);

// A handle whose every call fails with `why` (once its request is known to
// be well formed): for a run that has no server to dial.
std::unique_ptr<ApiClient> NewRefusingApiClient(Error why);

}  // namespace morlo::api
