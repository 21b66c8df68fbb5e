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
  std::optional<k8s::EnvVarSource> valueFrom;
  std::optional<DeploymentSecret> secret;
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

namespace morlo::record {

MORLO_SCHEMA(v1alpha2::DeploymentSecret, "DeploymentSecret", MORLO_F("key", key, Never),
             MORLO_F("create", create, Empty));
MORLO_SCHEMA(v1alpha2::EnvVar, "EnvVar", MORLO_F("name", name, Never), MORLO_F("value", value, Empty),
             MORLO_F("valueFrom", valueFrom, Empty), MORLO_F("secret", secret, Empty));
MORLO_SCHEMA(v1alpha2::DatabaseConstraint, "DatabaseConstraint", MORLO_F("labels", labels, Empty),
             MORLO_F("min", min, Empty), MORLO_F("max", max, Empty));
MORLO_SCHEMA(v1alpha2::DatabaseReference, "DatabaseReference", MORLO_F("name", name, Never),
             MORLO_F("database", database, Empty), MORLO_F("constraint", constraint, Empty));
MORLO_SCHEMA(v1alpha2::Scopes, "Scopes", MORLO_F("defaultClientScopes", defaultClientScopes, Empty),
             MORLO_F("optionalClientScopes", optionalClientScopes, Empty));
MORLO_SCHEMA(v1alpha2::Role, "Role", MORLO_F("name", name, Never), MORLO_F("description", description, Never));
MORLO_SCHEMA(v1alpha2::KeycloakClientReference, "KeycloakClientReference", MORLO_F("name", name, Never),
             MORLO_F("reference", reference, Empty), MORLO_F("accessType", accessType, Never),
             MORLO_F("clientProtocol", clientProtocol, Never),
             MORLO_F("validRedirectURIs", validRedirectURIs, Never), MORLO_F("scopes", scopes, Never),
             MORLO_F("roles", roles, Never));
MORLO_SCHEMA(v1alpha2::SMTPClient, "SMTPClient", MORLO_F("name", name, Never),
             MORLO_F("reference", reference, Empty));
MORLO_SCHEMA(v1alpha2::S3Reference, "S3Reference", MORLO_F("name", name, Never), MORLO_F("bucket", bucket, Empty));
MORLO_SCHEMA(v1alpha2::DeploymentHTTPIngress, "DeploymentHTTPIngress", MORLO_F("path", path, Never),
             MORLO_F("port", port, Never));
MORLO_SCHEMA(v1alpha2::DeploymentgRPCIngress, "DeploymentgRPCIngress", MORLO_F("port", port, Never));
MORLO_SCHEMA(v1alpha2::DeploymentIngress, "DeploymentIngress", MORLO_F("name", name, Never),
             MORLO_F("subdomain", subdomain, Never), MORLO_F("cnames", cnames, Empty),
             MORLO_F("annotations", annotations, Empty), MORLO_F("http", http, Empty),
             MORLO_F("grpc", grpc, Empty), MORLO_F("grpc-web", grpcWeb, Empty));
MORLO_SCHEMA(v1alpha2::DeploymentVolume, "DeploymentVolume", MORLO_F("name", name, Never),
             MORLO_F("mountPath", mountPath, Never), MORLO_F("accessModes", accessModes, Empty),
             MORLO_F("selector", selector, Empty), MORLO_F("resources", resources, Never),
             MORLO_F("volumeName", volumeName, Empty), MORLO_F("storageClassName", storageClassName, Empty));
MORLO_SCHEMA(v1alpha2::Provider, "Provider", MORLO_F("name", name, Never), MORLO_F("ingress", ingress, Empty),
             MORLO_F("webingress", webingress, Empty), MORLO_F("ssl", ssl, Empty));
MORLO_SCHEMA(v1alpha2::Consumer, "Consumer", MORLO_F("name", name, Never));
MORLO_SCHEMA(v1alpha2::Servis, "Servis", MORLO_F("provides", provides, Empty),
             MORLO_F("consumes", consumes, Empty));
MORLO_SCHEMA(v1alpha2::PrometheusReference, "PrometheusReference", MORLO_F("port", port, Never),
             MORLO_F("path", path, Empty));
MORLO_SCHEMA(v1alpha2::Sidecar, "Sidecar", MORLO_F("name", name, Never), MORLO_F("template", template_, Never),
             MORLO_F("values", values, Empty));
MORLO_SCHEMA(v1alpha2::ApplicationTemplate, "ApplicationTemplate", MORLO_F("replicas", replicas, Empty),
             MORLO_F("livenessProbe", livenessProbe, Empty), MORLO_F("readinessProbe", readinessProbe, Empty),
             MORLO_F("startupProbe", startupProbe, Empty), MORLO_F("image", image, Empty),
             MORLO_F("env", env, Empty), MORLO_F("postgres", postgres, Empty), MORLO_F("mysql", mysql, Empty),
             MORLO_F("auth", auth, Empty), MORLO_F("smtp", smtp, Empty), MORLO_F("s3", s3, Empty),
             MORLO_F("ingress", ingress, Empty), MORLO_F("volumes", volumes, Empty),
             MORLO_F("resources", resources, Empty), MORLO_F("servis", servis, Never),
             MORLO_F("nodeSelector", nodeSelector, Empty), MORLO_F("tolerations", tolerations, Empty),
             MORLO_F("prometheus", prometheus, Never), MORLO_F("sidecar", sidecar, Empty));

}  // namespace morlo::record
