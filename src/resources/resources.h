#pragma once
// The platform's Application and Deployment resources and their lists.

#include <optional>
#include <string>
#include <vector>

#include "resources/kubernetes.h"
#include "resources/template.h"

namespace morlo::resources::v1alpha2 {

// The platform's API group: MORLOCTL_API_GROUP, else kDefaultApiGroup.
inline constexpr std::string_view kDefaultApiGroup = "morlo.norvek.io";
std::string ApiGroup();
// The group, a slash and v1alpha2.
std::string ApiVersion();

struct ApplicationStatus {};

struct Application {
  k8s::TypeMeta typeMeta;
  k8s::ObjectMeta metadata;
  ApplicationTemplate spec;
  ApplicationStatus status;
};

// The application a deployment was made from and how it follows it.
struct ApplicationReference {
  k8s::ObjectReference reference;
  std::string updateStrategy;
  bool update = false;
  std::optional<ApplicationTemplate> patch;
};

struct DeploymentSpec {
  ApplicationTemplate tmpl;
  std::optional<ApplicationReference> initializeFrom;
};

struct DeploymentStatus {
  bool stale = false;
};

struct Deployment {
  k8s::TypeMeta typeMeta;
  k8s::ObjectMeta metadata;
  DeploymentSpec spec;
  DeploymentStatus status;
};

struct ApplicationList {
  k8s::TypeMeta typeMeta;
  std::optional<k8s::ListMeta> metadata;
  std::optional<std::vector<Application>> items;  // absent is written null
};

struct DeploymentList {
  k8s::TypeMeta typeMeta;
  std::optional<k8s::ListMeta> metadata;
  std::optional<std::vector<Deployment>> items;  // absent is written null
};

}  // namespace morlo::resources::v1alpha2

namespace morlo::record {

MORLO_SCHEMA(v1alpha2::ApplicationStatus, "ApplicationStatus");
MORLO_SCHEMA(v1alpha2::Application, "Application", MORLO_INLINE(typeMeta), MORLO_F("metadata", metadata, Never),
             MORLO_F("spec", spec, Never), MORLO_F("status", status, Never));
MORLO_SCHEMA(v1alpha2::ApplicationReference, "ApplicationReference", MORLO_INLINE(reference),
             MORLO_F("updateStrategy", updateStrategy, Empty), MORLO_F("update", update, Empty),
             MORLO_F("patch", patch, Empty));
MORLO_SCHEMA(v1alpha2::DeploymentSpec, "DeploymentSpec", MORLO_INLINE(tmpl),
             MORLO_F("initializeFrom", initializeFrom, Empty));
MORLO_SCHEMA(v1alpha2::DeploymentStatus, "DeploymentStatus", MORLO_F("stale", stale, Empty));
MORLO_SCHEMA(v1alpha2::Deployment, "Deployment", MORLO_INLINE(typeMeta), MORLO_F("metadata", metadata, Never),
             MORLO_F("spec", spec, Never), MORLO_F("status", status, Never));
MORLO_SCHEMA(v1alpha2::ApplicationList, "ApplicationList", MORLO_INLINE(typeMeta),
             MORLO_F("metadata", metadata, Empty), MORLO_F("items", items, Never));
MORLO_SCHEMA(v1alpha2::DeploymentList, "DeploymentList", MORLO_INLINE(typeMeta),
             MORLO_F("metadata", metadata, Empty), MORLO_F("items", items, Never));

}  // namespace morlo::record
