/*
 * Declares the resource types as plain structs and pairs them with tables that map members to
 * document keys. When a document is written, Inline puts a member's own keys straight into the
 * parent mapping, Omit::Empty leaves out a key whose value is empty, and a plain Field is written
 * whatever it holds. A new member therefore needs a table entry as well before it appears in the
 * output.
 */
#pragma once
// The platform's Application and Deployment resources and their lists.

#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "resources/kubernetes.h"
#include "resources/template.h"

namespace morlo::resources::v1alpha2 {

// The platform's API group: MORLOCTL_API_GROUP of `env`, else kDefaultApiGroup.
inline constexpr std::string_view kDefaultApiGroup = "morlo.norvek.io";
std::string ApiGroup(const Environment& env);
// The group, a slash and v1alpha2.
std::string ApiVersion(const Environment& env);

// Has no members, yet an Application still writes it as an empty mapping, since the status field
// isn't marked Omit::Empty.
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
  // A patch that is set is written even when its template is empty; only an unset one is left out.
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

namespace morlo {

MORLO_RECORD(resources::v1alpha2::ApplicationStatus, "ApplicationStatus");
// Sinks that don't sort keys write them in the order of this table, those of typeMeta first.
MORLO_RECORD(resources::v1alpha2::Application, "Application", Inline{&T::typeMeta}, Field{"metadata", &T::metadata},
             Field{"spec", &T::spec}, Field{"status", &T::status});
MORLO_RECORD(resources::v1alpha2::ApplicationReference, "ApplicationReference", Inline{&T::reference},
             Field{"updateStrategy", &T::updateStrategy, Omit::Empty}, Field{"update", &T::update, Omit::Empty},
             Field{"patch", &T::patch, Omit::Empty});
// The template's keys stand beside initializeFrom in spec, and the name tmpl appears nowhere in
// the output.
MORLO_RECORD(resources::v1alpha2::DeploymentSpec, "DeploymentSpec", Inline{&T::tmpl},
             Field{"initializeFrom", &T::initializeFrom, Omit::Empty});
// A false stale is left out, which makes the status an empty mapping.
MORLO_RECORD(resources::v1alpha2::DeploymentStatus, "DeploymentStatus", Field{"stale", &T::stale, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Deployment, "Deployment", Inline{&T::typeMeta}, Field{"metadata", &T::metadata},
             Field{"spec", &T::spec}, Field{"status", &T::status});
// Unset metadata drops its key, but items keeps its own: null when unset, an empty list when set
// to an empty vector.
MORLO_RECORD(resources::v1alpha2::ApplicationList, "ApplicationList", Inline{&T::typeMeta},
             Field{"metadata", &T::metadata, Omit::Empty}, Field{"items", &T::items});
MORLO_RECORD(resources::v1alpha2::DeploymentList, "DeploymentList", Inline{&T::typeMeta},
             Field{"metadata", &T::metadata, Omit::Empty}, Field{"items", &T::items});

}  // namespace morlo
