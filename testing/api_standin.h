#pragma once
// A stand-in for the platform's API server: a gRPC server on 127.0.0.1 (port
// chosen by the system) serving the ten methods of Api from in-memory state.
// Mutations change that state, every call is recorded, and any method can be
// made to fail with a chosen status. Optionally serves TLS with a throwaway CA.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "norvek/morlo/api/api.pb.h"
#include "testing/certificates.h"

namespace morlo::testing {

namespace pb = ::norvek::morlo::api;

// A gRPC status: code 0 is OK.
struct ApiStatus {
  int code = 0;
  std::string message;
};

// One call as the stand-in received it.
struct ApiCall {
  std::string method;  // "ListApplications"
  bool hasAuthorization = false;
  std::string authorization;  // the "authorization" header
  bool hasFilter = false;     // list requests: field 1 was on the wire
  std::string request;        // the request message, serialized

  template <class Message>
  Message Request() const {
    Message message;
    message.ParseFromString(request);
    return message;
  }
};

using ApiStandinTls = Certificates;

struct ApiStandinOptions {
  // Port on 127.0.0.1; 0 lets the system choose.
  int port = 0;
  // Serve TLS with this material (see ApiStandinTls::Generate); plaintext when unset.
  std::shared_ptr<const ApiStandinTls> tls = nullptr;
  // Checks every call's "authorization" header (empty when absent); a non-OK
  // status fails the call. Unset: every call is allowed.
  std::function<ApiStatus(const std::string& authorization)> authorize = nullptr;
  // Build the `resource` document of what mutations create or change; the
  // field stays as it is when unset.
  std::function<std::string(const pb::Application&)> applicationResource = nullptr;
  std::function<std::string(const pb::Deployment&)> deploymentResource = nullptr;
};

class ApiStandin {
 public:
  // Listens at once; throws std::runtime_error when it cannot (a test's setup
  // failing). Start reports that as an error instead.
  explicit ApiStandin(ApiStandinOptions options = {});
  static Result<std::unique_ptr<ApiStandin>> Start(ApiStandinOptions options = {});
  ~ApiStandin();
  ApiStandin(const ApiStandin&) = delete;
  ApiStandin& operator=(const ApiStandin&) = delete;

  int Port() const;
  std::string Address() const;  // "127.0.0.1:<port>"

  // State. Add* replaces an object of the same namespace and name.
  void AddNamespace(const pb::Namespace& ns);
  void AddApplication(const pb::Application& app);
  void AddDeployment(const pb::Deployment& deployment);
  std::vector<pb::Namespace> Namespaces() const;
  std::vector<pb::Application> Applications() const;
  std::vector<pb::Deployment> Deployments() const;
  std::vector<pb::PushBranchRequest> Pushes() const;

  // Every later call of method (its name, "DeleteDeployment") fails with status.
  void FailMethod(const std::string& method, ApiStatus status);
  void ClearFailures();

  std::vector<ApiCall> Calls() const;
  void ClearCalls();

 private:
  struct Impl;
  struct NoThrow {};
  ApiStandin(ApiStandinOptions options, NoThrow);
  Result<void> listen();

  std::unique_ptr<Impl> impl_;
};

}  // namespace morlo::testing
