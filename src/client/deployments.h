#pragma once
// Steps the commands share: the list requests that select by namespace and
// name, finding the one application or deployment a name stands for, and
// the request that instantiates one.

#include <string>
#include <string_view>

#include "api/client.h"
#include "base/error.h"

namespace morlo::client {

// The list requests that select ns and name; an empty part matches any.
api::pb::ListApplicationsRequest applicationsFilter(const std::string& ns, const std::string& name);
api::pb::ListDeploymentsRequest deploymentsFilter(const std::string& ns, const std::string& name);
api::pb::ListNamespacesRequest namespacesFilter(const std::string& name);

// The one deployment that ns and name select (an empty part matches any).
// A call error comes back unchanged; none or several fail with `notFound`.
Result<api::pb::Deployment> findOneDeployment(api::ApiClient& api, const std::string& ns, const std::string& name,
                                              std::string_view notFound);

// The same for an application.
Result<api::pb::Application> findOneApplication(api::ApiClient& api, const std::string& ns, const std::string& name,
                                                std::string_view notFound);

// The request that makes d, as the editor returns it or deploy builds it,
// the deployment ns/name: the application, patch, variables, ingresses and
// strategy come from d, the deployment's identity never does.
api::pb::InstantiateDeploymentRequest instantiateRequest(const api::pb::Deployment& d, const std::string& ns,
                                                         const std::string& name);

}  // namespace morlo::client
