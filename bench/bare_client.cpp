// The baseline for bench/complete and bench/get: a bare gRPC client, linked
// like morloctl, that makes one call with a bearer token and nothing else.
// Usage: bare_client <host:port> <roots.pem | -> <list-applications | list-deployments | unregister>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "norvek/morlo/api/api.grpc.pb.h"

namespace pb = ::norvek::morlo::api;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::InsecureChannelCredentials();
  if (std::string(argv[2]) != "-") {
    std::ifstream f(argv[2]);
    std::stringstream roots;
    roots << f.rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = roots.str();
    credentials = grpc::SslCredentials(tls);
  }
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);  // a list of thousands of deployments
  auto stub = pb::Api::NewStub(grpc::CreateCustomChannel(argv[1], credentials, args));
  grpc::ClientContext context;
  context.AddMetadata("authorization", "Bearer bench");
  grpc::Status status;
  if (std::string(argv[3]) == "unregister") {
    pb::UnregisterApplicationRequest request;
    request.set_namespace_("bench-app");
    request.set_name("app-1");
    pb::Response reply;
    status = stub->UnregisterApplication(&context, request, &reply);
  } else if (std::string(argv[3]) == "list-deployments") {
    pb::DeploymentList reply;
    status = stub->ListDeployments(&context, pb::ListDeploymentsRequest(), &reply);
    std::cout << reply.deployments_size() << " deployments\n";
  } else {
    pb::ApplicationList reply;
    status = stub->ListApplications(&context, pb::ListApplicationsRequest(), &reply);
    for (const auto& app : reply.applications()) std::cout << app.namespace_() << "/" << app.name() << "\n";
  }
  if (!status.ok() && status.error_code() != grpc::StatusCode::NOT_FOUND) {
    std::cerr << status.error_message() << "\n";
    return 1;
  }
  return 0;
}
