#pragma once
// The Kubernetes members of our documents (core/v1 and meta/v1 as of
// Kubernetes 1.24), field by field with their published keys and omission
// rules. Keys these types do not know are dropped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "resources/quantity.h"

namespace morlo::resources {
// Documents as JSON values: members keep their order.
using Json = nlohmann::ordered_json;

// How documents are decoded (record.h): numbers and booleans taken as text
// where text is expected, whole floats as integers, the first problem
// reported in the platform's words.
const record::Rules<Json>& DocumentRules();
}  // namespace morlo::resources

namespace morlo::resources::k8s {

using StringMap = std::map<std::string, std::string>;

// A point in time (meta/v1 Time): RFC 3339, kept in UTC to the second;
// empty is the zero time, written as null.
struct Time {
  std::string utc;
  friend bool operator==(const Time&, const Time&) = default;
};

// A port given as a number or as a name.
struct IntOrString {
  bool is_string = false;
  int32_t number = 0;
  std::string text;
  friend bool operator==(const IntOrString&, const IntOrString&) = default;
};

using ResourceList = std::map<std::string, Quantity>;

struct ExecAction {
  std::vector<std::string> command;
};

struct HTTPHeader {
  std::string name;
  std::string value;
};

struct HTTPGetAction {
  std::string path;
  IntOrString port;
  std::string host;
  std::string scheme;
  std::vector<HTTPHeader> httpHeaders;
};

struct TCPSocketAction {
  IntOrString port;
  std::string host;
};

struct GRPCAction {
  int32_t port = 0;
  std::optional<std::string> service;
};

struct ProbeHandler {
  std::optional<ExecAction> exec;
  std::optional<HTTPGetAction> httpGet;
  std::optional<TCPSocketAction> tcpSocket;
  std::optional<GRPCAction> grpc;
};

struct Probe {
  ProbeHandler handler;
  int32_t initialDelaySeconds = 0;
  int32_t timeoutSeconds = 0;
  int32_t periodSeconds = 0;
  int32_t successThreshold = 0;
  int32_t failureThreshold = 0;
  std::optional<int64_t> terminationGracePeriodSeconds;
};

struct ResourceRequirements {
  ResourceList limits;
  ResourceList requests;
};

struct Toleration {
  std::string key;
  std::string operator_;
  std::string value;
  std::string effect;
  std::optional<int64_t> tolerationSeconds;
};

struct LocalObjectReference {
  std::string name;
};

struct ObjectFieldSelector {
  std::string apiVersion;
  std::string fieldPath;
};

struct ResourceFieldSelector {
  std::string containerName;
  std::string resource;
  Quantity divisor;
};

struct ConfigMapKeySelector {
  LocalObjectReference reference;
  std::string key;
  std::optional<bool> optional;
};

struct SecretKeySelector {
  LocalObjectReference reference;
  std::string key;
  std::optional<bool> optional;
};

struct EnvVarSource {
  std::optional<ObjectFieldSelector> fieldRef;
  std::optional<ResourceFieldSelector> resourceFieldRef;
  std::optional<ConfigMapKeySelector> configMapKeyRef;
  std::optional<SecretKeySelector> secretKeyRef;
};

struct LabelSelectorRequirement {
  std::string key;
  std::string operator_;
  std::vector<std::string> values;
};

struct LabelSelector {
  StringMap matchLabels;
  std::vector<LabelSelectorRequirement> matchExpressions;
};

using PersistentVolumeAccessMode = std::string;

struct OwnerReference {
  std::string apiVersion;
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
  std::optional<bool> blockOwnerDeletion;
};

struct ManagedFieldsEntry {
  std::string manager;
  std::string operation;
  std::string apiVersion;
  std::optional<Time> time;
  std::string fieldsType;
  Json fieldsV1;  // the field set, carried as it came
  std::string subresource;
};

struct ObjectMeta {
  std::string name;
  std::string generateName;
  std::string namespace_;
  std::string selfLink;
  std::string uid;
  std::string resourceVersion;
  int64_t generation = 0;
  Time creationTimestamp;
  std::optional<Time> deletionTimestamp;
  std::optional<int64_t> deletionGracePeriodSeconds;
  StringMap labels;
  StringMap annotations;
  std::vector<OwnerReference> ownerReferences;
  std::vector<std::string> finalizers;
  std::string clusterName;
  std::vector<ManagedFieldsEntry> managedFields;
};

struct ListMeta {
  std::string selfLink;
  std::string resourceVersion;
  std::string continue_;
  std::optional<int64_t> remainingItemCount;
};

struct ObjectReference {
  std::string kind;
  std::string namespace_;
  std::string name;
  std::string uid;
  std::string apiVersion;
  std::string resourceVersion;
  std::string fieldPath;
};

struct TypeMeta {
  std::string kind;
  std::string apiVersion;
};

struct NamespaceSpec {
  std::vector<std::string> finalizers;
};

struct NamespaceCondition {
  std::string type;
  std::string status;
  Time lastTransitionTime;
  std::string reason;
  std::string message;
};

struct NamespaceStatus {
  std::string phase;
  std::vector<NamespaceCondition> conditions;
};

// The core Namespace object.
struct Namespace {
  TypeMeta typeMeta;
  ObjectMeta metadata;
  NamespaceSpec spec;
  NamespaceStatus status;
};

// A list of any objects (kind "List"), each item carried as its JSON form.
struct List {
  TypeMeta typeMeta;
  ListMeta metadata;
  std::optional<std::vector<Json>> items;  // absent is written null
};

}  // namespace morlo::resources::k8s

namespace morlo::record {

template <>
struct Codec<resources::Quantity> {
  static constexpr std::string_view name = "Quantity";
  static resources::Json Encode(const resources::Quantity& q);
  static Result<bool> Decode(const resources::Json& j, resources::Quantity& out);
  // Quantities are written even when zero ("0").
  static bool Empty(const resources::Quantity&) { return false; }
};

template <>
struct Codec<resources::k8s::Time> {
  static constexpr std::string_view name = "Time";
  static resources::Json Encode(const resources::k8s::Time& t);
  static Result<bool> Decode(const resources::Json& j, resources::k8s::Time& out);
  // The zero time is still written (as null) where the key is written.
  static bool Empty(const resources::k8s::Time&) { return false; }
};

template <>
struct Codec<resources::k8s::IntOrString> {
  static constexpr std::string_view name = "IntOrString";
  static resources::Json Encode(const resources::k8s::IntOrString& v);
  static Result<bool> Decode(const resources::Json& j, resources::k8s::IntOrString& out);
  static bool Empty(const resources::k8s::IntOrString& v) { return !v.is_string && v.number == 0; }
};

// Field tables, in namespace morlo::record, of the types of namespace
// morlo::resources: MORLO_SCHEMA(type, "Name", F("key", member, when), ...).
#define MORLO_SCHEMA(Type, Name, ...)                       \
  template <>                                               \
  struct Schema<resources::Type> {                          \
    using T = resources::Type;                              \
    static constexpr std::string_view name = Name;          \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }
#define MORLO_F(key, member, omit) Field{key, &T::member, Omit::omit}
#define MORLO_INLINE(member) Inline{&T::member}

MORLO_SCHEMA(k8s::ExecAction, "ExecAction", MORLO_F("command", command, Empty));
MORLO_SCHEMA(k8s::HTTPHeader, "HTTPHeader", MORLO_F("name", name, Never), MORLO_F("value", value, Never));
MORLO_SCHEMA(k8s::HTTPGetAction, "HTTPGetAction", MORLO_F("path", path, Empty), MORLO_F("port", port, Never),
             MORLO_F("host", host, Empty), MORLO_F("scheme", scheme, Empty),
             MORLO_F("httpHeaders", httpHeaders, Empty));
MORLO_SCHEMA(k8s::TCPSocketAction, "TCPSocketAction", MORLO_F("port", port, Never), MORLO_F("host", host, Empty));
MORLO_SCHEMA(k8s::GRPCAction, "GRPCAction", MORLO_F("port", port, Never), MORLO_F("service", service, Never));
MORLO_SCHEMA(k8s::ProbeHandler, "ProbeHandler", MORLO_F("exec", exec, Empty), MORLO_F("httpGet", httpGet, Empty),
             MORLO_F("tcpSocket", tcpSocket, Empty), MORLO_F("grpc", grpc, Empty));
MORLO_SCHEMA(k8s::Probe, "Probe", MORLO_INLINE(handler), MORLO_F("initialDelaySeconds", initialDelaySeconds, Empty),
             MORLO_F("timeoutSeconds", timeoutSeconds, Empty), MORLO_F("periodSeconds", periodSeconds, Empty),
             MORLO_F("successThreshold", successThreshold, Empty),
             MORLO_F("failureThreshold", failureThreshold, Empty),
             MORLO_F("terminationGracePeriodSeconds", terminationGracePeriodSeconds, Empty));
MORLO_SCHEMA(k8s::ResourceRequirements, "ResourceRequirements", MORLO_F("limits", limits, Empty),
             MORLO_F("requests", requests, Empty));
MORLO_SCHEMA(k8s::Toleration, "Toleration", MORLO_F("key", key, Empty), MORLO_F("operator", operator_, Empty),
             MORLO_F("value", value, Empty), MORLO_F("effect", effect, Empty),
             MORLO_F("tolerationSeconds", tolerationSeconds, Empty));
MORLO_SCHEMA(k8s::LocalObjectReference, "LocalObjectReference", MORLO_F("name", name, Empty));
MORLO_SCHEMA(k8s::ObjectFieldSelector, "ObjectFieldSelector", MORLO_F("apiVersion", apiVersion, Empty),
             MORLO_F("fieldPath", fieldPath, Never));
MORLO_SCHEMA(k8s::ResourceFieldSelector, "ResourceFieldSelector", MORLO_F("containerName", containerName, Empty),
             MORLO_F("resource", resource, Never), MORLO_F("divisor", divisor, Empty));
MORLO_SCHEMA(k8s::ConfigMapKeySelector, "ConfigMapKeySelector", MORLO_INLINE(reference), MORLO_F("key", key, Never),
             MORLO_F("optional", optional, Empty));
MORLO_SCHEMA(k8s::SecretKeySelector, "SecretKeySelector", MORLO_INLINE(reference), MORLO_F("key", key, Never),
             MORLO_F("optional", optional, Empty));
MORLO_SCHEMA(k8s::EnvVarSource, "EnvVarSource", MORLO_F("fieldRef", fieldRef, Empty),
             MORLO_F("resourceFieldRef", resourceFieldRef, Empty), MORLO_F("configMapKeyRef", configMapKeyRef, Empty),
             MORLO_F("secretKeyRef", secretKeyRef, Empty));
MORLO_SCHEMA(k8s::LabelSelectorRequirement, "LabelSelectorRequirement", MORLO_F("key", key, Never),
             MORLO_F("operator", operator_, Never), MORLO_F("values", values, Empty));
MORLO_SCHEMA(k8s::LabelSelector, "LabelSelector", MORLO_F("matchLabels", matchLabels, Empty),
             MORLO_F("matchExpressions", matchExpressions, Empty));
MORLO_SCHEMA(k8s::OwnerReference, "OwnerReference", MORLO_F("apiVersion", apiVersion, Never),
             MORLO_F("kind", kind, Never), MORLO_F("name", name, Never), MORLO_F("uid", uid, Never),
             MORLO_F("controller", controller, Empty), MORLO_F("blockOwnerDeletion", blockOwnerDeletion, Empty));
MORLO_SCHEMA(k8s::ManagedFieldsEntry, "ManagedFieldsEntry", MORLO_F("manager", manager, Empty),
             MORLO_F("operation", operation, Empty), MORLO_F("apiVersion", apiVersion, Empty),
             MORLO_F("time", time, Empty), MORLO_F("fieldsType", fieldsType, Empty),
             MORLO_F("fieldsV1", fieldsV1, Empty), MORLO_F("subresource", subresource, Empty));
MORLO_SCHEMA(k8s::ObjectMeta, "ObjectMeta", MORLO_F("name", name, Empty), MORLO_F("generateName", generateName, Empty),
             MORLO_F("namespace", namespace_, Empty), MORLO_F("selfLink", selfLink, Empty),
             MORLO_F("uid", uid, Empty), MORLO_F("resourceVersion", resourceVersion, Empty),
             MORLO_F("generation", generation, Empty), MORLO_F("creationTimestamp", creationTimestamp, Empty),
             MORLO_F("deletionTimestamp", deletionTimestamp, Empty),
             MORLO_F("deletionGracePeriodSeconds", deletionGracePeriodSeconds, Empty),
             MORLO_F("labels", labels, Empty), MORLO_F("annotations", annotations, Empty),
             MORLO_F("ownerReferences", ownerReferences, Empty), MORLO_F("finalizers", finalizers, Empty),
             MORLO_F("clusterName", clusterName, Empty), MORLO_F("managedFields", managedFields, Empty));
MORLO_SCHEMA(k8s::ListMeta, "ListMeta", MORLO_F("selfLink", selfLink, Empty),
             MORLO_F("resourceVersion", resourceVersion, Empty), MORLO_F("continue", continue_, Empty),
             MORLO_F("remainingItemCount", remainingItemCount, Empty));
MORLO_SCHEMA(k8s::ObjectReference, "ObjectReference", MORLO_F("kind", kind, Empty),
             MORLO_F("namespace", namespace_, Empty), MORLO_F("name", name, Empty), MORLO_F("uid", uid, Empty),
             MORLO_F("apiVersion", apiVersion, Empty), MORLO_F("resourceVersion", resourceVersion, Empty),
             MORLO_F("fieldPath", fieldPath, Empty));
MORLO_SCHEMA(k8s::TypeMeta, "TypeMeta", MORLO_F("kind", kind, Empty), MORLO_F("apiVersion", apiVersion, Empty));
MORLO_SCHEMA(k8s::NamespaceSpec, "NamespaceSpec", MORLO_F("finalizers", finalizers, Empty));
MORLO_SCHEMA(k8s::NamespaceCondition, "NamespaceCondition", MORLO_F("type", type, Never),
             MORLO_F("status", status, Never), MORLO_F("lastTransitionTime", lastTransitionTime, Empty),
             MORLO_F("reason", reason, Empty), MORLO_F("message", message, Empty));
MORLO_SCHEMA(k8s::NamespaceStatus, "NamespaceStatus", MORLO_F("phase", phase, Empty),
             MORLO_F("conditions", conditions, Empty));
MORLO_SCHEMA(k8s::List, "List", MORLO_INLINE(typeMeta), MORLO_F("metadata", metadata, Never),
             MORLO_F("items", items, Never));
MORLO_SCHEMA(k8s::Namespace, "Namespace", MORLO_INLINE(typeMeta), MORLO_F("metadata", metadata, Never),
             MORLO_F("spec", spec, Never), MORLO_F("status", status, Never));

}  // namespace morlo::record
