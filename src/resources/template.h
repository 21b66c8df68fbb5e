#pragma once
// The application template: how an application runs. Used as push's
// configuration file, as a deployment's patch and inline as the spec of
// the Application and Deployment resources.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "resources/kubernetes.h"

namespace morlo::resources::v1alpha2 {

using k8s::StringMap;

struct DeploymentSecret {
  std::string key;
  std::string create;
};

struct EnvVar {
  std::string name;
  std::string value;
  // Boxed: environment lists run long and these are seldom set.
  record::Box<k8s::EnvVarSource> valueFrom;
  record::Box<DeploymentSecret> secret;
};

struct DatabaseConstraint {
  StringMap labels;
  std::optional<std::string> min;
  std::optional<std::string> max;
};

struct DatabaseReference {
  std::string name;
  std::optional<k8s::LocalObjectReference> database;
  std::optional<DatabaseConstraint> constraint;
};

struct Scopes {
  std::vector<std::string> defaultClientScopes;
  std::vector<std::string> optionalClientScopes;
};

struct Role {
  std::string name;
  std::string description;
};

struct KeycloakClientReference {
  std::string name;
  std::optional<k8s::LocalObjectReference> reference;
  std::string accessType;
  std::string clientProtocol;
  std::optional<std::vector<std::string>> validRedirectURIs;  // absent is written null
  Scopes scopes;
  std::optional<std::vector<Role>> roles;  // absent is written null
};

struct SMTPClient {
  std::string name;
  std::optional<k8s::LocalObjectReference> reference;
};

struct S3Reference {
  std::string name;
  std::optional<k8s::LocalObjectReference> bucket;
};

struct DeploymentHTTPIngress {
  std::string path;
  int32_t port = 0;
};

struct DeploymentgRPCIngress {
  int32_t port = 0;
};

struct DeploymentIngress {
  std::string name;
  std::string subdomain;
  std::vector<std::string> cnames;
  StringMap annotations;
  std::vector<DeploymentHTTPIngress> http;
  std::vector<DeploymentgRPCIngress> grpc;
  std::vector<DeploymentgRPCIngress> grpcWeb;
};

struct DeploymentVolume {
  std::string name;
  std::string mountPath;
  std::vector<k8s::PersistentVolumeAccessMode> accessModes;
  std::optional<k8s::LabelSelector> selector;
  k8s::ResourceRequirements resources;
  std::string volumeName;
  std::optional<std::string> storageClassName;
};

struct Provider {
  std::string name;
  std::string ingress;
  std::string webingress;
  bool ssl = false;
};

struct Consumer {
  std::string name;
};

struct Servis {
  std::vector<Provider> provides;
  std::vector<Consumer> consumes;
};

struct PrometheusReference {
  int32_t port = 0;
  std::string path;
};

struct Sidecar {
  std::string name;
  std::string template_;
  StringMap values;
};

struct ApplicationTemplate {
  std::optional<int32_t> replicas;
  std::optional<k8s::Probe> livenessProbe;
  std::optional<k8s::Probe> readinessProbe;
  std::optional<k8s::Probe> startupProbe;
  std::string image;
  std::vector<EnvVar> env;
  std::vector<DatabaseReference> postgres;
  std::vector<DatabaseReference> mysql;
  std::vector<KeycloakClientReference> auth;
  std::vector<SMTPClient> smtp;
  std::vector<S3Reference> s3;
  std::vector<DeploymentIngress> ingress;
  std::vector<DeploymentVolume> volumes;
  std::optional<k8s::ResourceRequirements> resources;
  Servis servis;
  StringMap nodeSelector;
  std::vector<k8s::Toleration> tolerations;
  PrometheusReference prometheus;
  std::vector<Sidecar> sidecar;
};

}  // namespace morlo::resources::v1alpha2

namespace morlo {

MORLO_RECORD(resources::v1alpha2::DeploymentSecret, "DeploymentSecret", Field{"key", &T::key},
             Field{"create", &T::create, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::EnvVar, "EnvVar", Field{"name", &T::name}, Field{"value", &T::value, Omit::Empty},
             Field{"valueFrom", &T::valueFrom, Omit::Empty}, Field{"secret", &T::secret, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::DatabaseConstraint, "DatabaseConstraint", Field{"labels", &T::labels, Omit::Empty},
             Field{"min", &T::min, Omit::Empty}, Field{"max", &T::max, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::DatabaseReference, "DatabaseReference", Field{"name", &T::name},
             Field{"database", &T::database, Omit::Empty}, Field{"constraint", &T::constraint, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Scopes, "Scopes", Field{"defaultClientScopes", &T::defaultClientScopes, Omit::Empty},
             Field{"optionalClientScopes", &T::optionalClientScopes, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Role, "Role", Field{"name", &T::name}, Field{"description", &T::description});
MORLO_RECORD(resources::v1alpha2::KeycloakClientReference, "KeycloakClientReference", Field{"name", &T::name},
             Field{"reference", &T::reference, Omit::Empty}, Field{"accessType", &T::accessType},
             Field{"clientProtocol", &T::clientProtocol},
             Field{"validRedirectURIs", &T::validRedirectURIs}, Field{"scopes", &T::scopes},
             Field{"roles", &T::roles});
MORLO_RECORD(resources::v1alpha2::SMTPClient, "SMTPClient", Field{"name", &T::name},
             Field{"reference", &T::reference, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::S3Reference, "S3Reference", Field{"name", &T::name}, Field{"bucket", &T::bucket, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::DeploymentHTTPIngress, "DeploymentHTTPIngress", Field{"path", &T::path},
             Field{"port", &T::port});
MORLO_RECORD(resources::v1alpha2::DeploymentgRPCIngress, "DeploymentgRPCIngress", Field{"port", &T::port});
MORLO_RECORD(resources::v1alpha2::DeploymentIngress, "DeploymentIngress", Field{"name", &T::name},
             Field{"subdomain", &T::subdomain}, Field{"cnames", &T::cnames, Omit::Empty},
             Field{"annotations", &T::annotations, Omit::Empty}, Field{"http", &T::http, Omit::Empty},
             Field{"grpc", &T::grpc, Omit::Empty}, Field{"grpc-web", &T::grpcWeb, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::DeploymentVolume, "DeploymentVolume", Field{"name", &T::name},
             Field{"mountPath", &T::mountPath}, Field{"accessModes", &T::accessModes, Omit::Empty},
             Field{"selector", &T::selector, Omit::Empty}, Field{"resources", &T::resources},
             Field{"volumeName", &T::volumeName, Omit::Empty}, Field{"storageClassName", &T::storageClassName, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Provider, "Provider", Field{"name", &T::name}, Field{"ingress", &T::ingress, Omit::Empty},
             Field{"webingress", &T::webingress, Omit::Empty}, Field{"ssl", &T::ssl, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Consumer, "Consumer", Field{"name", &T::name});
MORLO_RECORD(resources::v1alpha2::Servis, "Servis", Field{"provides", &T::provides, Omit::Empty},
             Field{"consumes", &T::consumes, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::PrometheusReference, "PrometheusReference", Field{"port", &T::port},
             Field{"path", &T::path, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::Sidecar, "Sidecar", Field{"name", &T::name}, Field{"template", &T::template_},
             Field{"values", &T::values, Omit::Empty});
MORLO_RECORD(resources::v1alpha2::ApplicationTemplate, "ApplicationTemplate", Field{"replicas", &T::replicas, Omit::Empty},
             Field{"livenessProbe", &T::livenessProbe, Omit::Empty}, Field{"readinessProbe", &T::readinessProbe, Omit::Empty},
             Field{"startupProbe", &T::startupProbe, Omit::Empty}, Field{"image", &T::image, Omit::Empty},
             Field{"env", &T::env, Omit::Empty}, Field{"postgres", &T::postgres, Omit::Empty}, Field{"mysql", &T::mysql, Omit::Empty},
             Field{"auth", &T::auth, Omit::Empty}, Field{"smtp", &T::smtp, Omit::Empty}, Field{"s3", &T::s3, Omit::Empty},
             Field{"ingress", &T::ingress, Omit::Empty}, Field{"volumes", &T::volumes, Omit::Empty},
             Field{"resources", &T::resources, Omit::Empty}, Field{"servis", &T::servis},
             Field{"nodeSelector", &T::nodeSelector, Omit::Empty}, Field{"tolerations", &T::tolerations, Omit::Empty},
             Field{"prometheus", &T::prometheus}, Field{"sidecar", &T::sidecar, Omit::Empty});

}  // namespace morlo
