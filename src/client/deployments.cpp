#include "client/deployments.h"

namespace morlo::client {
namespace {

namespace pb = api::pb;

template <class Items>
Result<typename Items::value_type> exactlyOne(const Items& items, std::string_view notFound) {
  if (items.size() != 1) return Fail(std::string(notFound));
  return items[0];
}

}  // namespace

pb::ListApplicationsRequest applicationsFilter(const std::string& ns, const std::string& name) {
  pb::ListApplicationsRequest request;
  request.mutable_filter()->set_namespace_(ns);
  request.mutable_filter()->set_name(name);
  return request;
}

pb::ListDeploymentsRequest deploymentsFilter(const std::string& ns, const std::string& name) {
  pb::ListDeploymentsRequest request;
  request.mutable_filter()->set_namespace_(ns);
  request.mutable_filter()->set_name(name);
  return request;
}

pb::ListNamespacesRequest namespacesFilter(const std::string& name) {
  pb::ListNamespacesRequest request;
  request.mutable_filter()->set_name(name);
  return request;
}

Result<pb::Deployment> findOneDeployment(api::ApiClient& api, const std::string& ns, const std::string& name,
                                         std::string_view notFound) {
  auto listed = api.ListDeployments(deploymentsFilter(ns, name));
  if (!listed) return Fail(listed.error());
  return exactlyOne(listed->deployments(), notFound);
}

Result<pb::Application> findOneApplication(api::ApiClient& api, const std::string& ns, const std::string& name,
                                           std::string_view notFound) {
  auto listed = api.ListApplications(applicationsFilter(ns, name));
  if (!listed) return Fail(listed.error());
  return exactlyOne(listed->applications(), notFound);
}

pb::InstantiateDeploymentRequest instantiateRequest(const pb::Deployment& d, const std::string& ns,
                                                    const std::string& name) {
  pb::InstantiateDeploymentRequest request;
  request.set_app_namespace(d.app_namespace());
  request.set_app_name(d.app_name());
  request.set_deployment_namespace(ns);
  request.set_deployment_name(name);
  request.set_app_patch(d.app_patch());
  *request.mutable_env_patch() = d.env();
  *request.mutable_ingress_patch() = d.ingress();
  request.set_update_strategy(d.update_strategy());
  return request;
}

}  // namespace morlo::client
