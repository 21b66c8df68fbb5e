#pragma once
// The sandbox platform's sample organisation, and the resource documents the
// server keeps for what mutations create.

#include <string>

#include "testing/api_standin.h"

namespace morlo::sandbox {

namespace pb = ::norvek::morlo::api;

std::string ApplicationDocument(const pb::Application& app);
std::string DeploymentDocument(const pb::Deployment& deployment);

// Namespaces, applications and deployments of a small organisation, plus
// `extraApplications` generated ones (for benchmarks).
void AddSampleData(testing::ApiStandin& api, int extraApplications = 0, int extraDeployments = 0);

}  // namespace morlo::sandbox
