/*
 * Plain structs hold the parts of a document, and the MORLO_RECORD tables at the end tie their
 * members to JSON keys and omission rules. The writer in sink.h walks these tables: it skips a
 * field marked Omit::Empty when its value counts as empty, and puts the fields of an Inline member
 * straight into the parent's mapping. Quantity, Time and IntOrString have no table; a Codec gives
 * their JSON form and says what empty means for them. A new member therefore needs a table entry
 * as well, or it is not written.
 */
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

#include "record/record.h"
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
  // Equality compares this text, so a value set by hand in another zone or with fractions of a
  // second would differ from the same instant in the UTC form.
  std::string utc;
  friend bool operator==(const Time&, const Time&) = default;
};

// A port given as a number or as a name.
struct IntOrString {
  // Tells which of the two members below holds the port. Equality compares all three, so text left
  // over beside a number makes two otherwise equal ports differ.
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
  // Absent and empty are kept apart: without a value the key is written as null, with an empty
  // string as "".
  std::optional<std::string> service;
};

// Each handler is present or absent as a whole. One that is present but has nothing in it is still
// written: an ExecAction without a command gives "exec": {}. Nothing in this type stops several
// from being set at once.
struct ProbeHandler {
  std::optional<ExecAction> exec;
  std::optional<HTTPGetAction> httpGet;
  std::optional<TCPSocketAction> tcpSocket;
  std::optional<GRPCAction> grpc;
};

struct Probe {
  // Has no key of its own: the handler's keys stand beside initialDelaySeconds and the others.
  ProbeHandler handler;
  // For this and the four plain integers below, 0 doubles as "not given", and the key is then left
  // out.
  int32_t initialDelaySeconds = 0;
  int32_t timeoutSeconds = 0;
  int32_t periodSeconds = 0;
  int32_t successThreshold = 0;
  int32_t failureThreshold = 0;
  // Optional, unlike the integers above, so that a 0 that was given is written and differs from no
  // value.
  std::optional<int64_t> terminationGracePeriodSeconds;
};

struct ResourceRequirements {
  ResourceList limits;
  ResourceList requests;
};

struct Toleration {
  std::string key;
  // The underscore is there because operator is a C++ keyword; the table gives the key without it.
  // The same holds for namespace_ and continue_ further down.
  std::string operator_;
  std::string value;
  std::string effect;
  // A value of 0 is kept and written; only an absent one drops the key.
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
  // Written as "0" when never set, since the codec for Quantity counts no value as empty.
  Quantity divisor;
};

struct ConfigMapKeySelector {
  // Inlined, so the name of the config map stands next to key in the same mapping and not under
  // "reference".
  LocalObjectReference reference;
  std::string key;
  // Has three states: absent drops the key, while true and false are both written. A plain bool
  // would lose a false that was given.
  std::optional<bool> optional;
};

struct SecretKeySelector {
  LocalObjectReference reference;
  std::string key;
  std::optional<bool> optional;
};

// Each source is left out on its own when absent. A present one is written even if its own fields
// are all empty.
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
  // Left out only when the JSON value is null; an empty object {} counts as content and is
  // written.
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
  // Not optional, so an object that has no creation time yet is written with "creationTimestamp":
  // null.
  Time creationTimestamp;
  // Optional, unlike creationTimestamp: when absent the key is missing. An engaged but zero Time
  // would still be written, as null.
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
  // Optional so that a count of 0 can be told from no count at all.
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
  // Inlined by the table, which puts kind and apiVersion at the top level of the object, ahead of
  // metadata.
  TypeMeta typeMeta;
  ObjectMeta metadata;
  NamespaceSpec spec;
  NamespaceStatus status;
};

// A list of any objects (kind "List"), each item carried as its JSON form.
struct List {
  TypeMeta typeMeta;
  ListMeta metadata;
  // An engaged but empty vector is written as [], so the two cases stay distinct in the output.
  std::optional<std::vector<Json>> items;  // absent is written null
};

}  // namespace morlo::resources::k8s

namespace morlo::record {

// These three specialisations have to be declared before any code instantiates Codec for their
// types; keep them ahead of the tables and of code that writes documents.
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
  // The name given to the type here is the JSON side's name, free of the C++ namespace, as in the
  // tables below.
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
  // Only the number 0 is empty; a port given as a name is not, even if the name is "". The port
  // fields below do not ask for omission, so there a port 0 is written all the same.
  static bool Empty(const resources::k8s::IntOrString& v) { return !v.is_string && v.number == 0; }
};

}  // namespace morlo::record

namespace morlo {

// The order of entries in a table is the order of keys in the output, unless the sink sorts them.
// Reordering entries therefore changes written documents, while reordering the struct's members
// does not.
MORLO_RECORD(resources::k8s::ExecAction, "ExecAction", Field{"command", &T::command, Omit::Empty});
MORLO_RECORD(resources::k8s::HTTPHeader, "HTTPHeader", Field{"name", &T::name}, Field{"value", &T::value});
// The port has no omission rule and is written even when it was never set, as 0; the other fields
// vanish when empty.
MORLO_RECORD(resources::k8s::HTTPGetAction, "HTTPGetAction", Field{"path", &T::path, Omit::Empty}, Field{"port", &T::port},
             Field{"host", &T::host, Omit::Empty}, Field{"scheme", &T::scheme, Omit::Empty},
             Field{"httpHeaders", &T::httpHeaders, Omit::Empty});
MORLO_RECORD(resources::k8s::TCPSocketAction, "TCPSocketAction", Field{"port", &T::port}, Field{"host", &T::host, Omit::Empty});
MORLO_RECORD(resources::k8s::GRPCAction, "GRPCAction", Field{"port", &T::port}, Field{"service", &T::service});
MORLO_RECORD(resources::k8s::ProbeHandler, "ProbeHandler", Field{"exec", &T::exec, Omit::Empty}, Field{"httpGet", &T::httpGet, Omit::Empty},
             Field{"tcpSocket", &T::tcpSocket, Omit::Empty}, Field{"grpc", &T::grpc, Omit::Empty});
// The inlined handler comes first, so its keys lead. A probe with only an httpGet on port 8080 and
// periodSeconds 10 is written as {"httpGet": {"port": 8080}, "periodSeconds": 10}.
MORLO_RECORD(resources::k8s::Probe, "Probe", Inline{&T::handler}, Field{"initialDelaySeconds", &T::initialDelaySeconds, Omit::Empty},
             Field{"timeoutSeconds", &T::timeoutSeconds, Omit::Empty}, Field{"periodSeconds", &T::periodSeconds, Omit::Empty},
             Field{"successThreshold", &T::successThreshold, Omit::Empty},
             Field{"failureThreshold", &T::failureThreshold, Omit::Empty},
             Field{"terminationGracePeriodSeconds", &T::terminationGracePeriodSeconds, Omit::Empty});
MORLO_RECORD(resources::k8s::ResourceRequirements, "ResourceRequirements", Field{"limits", &T::limits, Omit::Empty},
             Field{"requests", &T::requests, Omit::Empty});
MORLO_RECORD(resources::k8s::Toleration, "Toleration", Field{"key", &T::key, Omit::Empty}, Field{"operator", &T::operator_, Omit::Empty},
             Field{"value", &T::value, Omit::Empty}, Field{"effect", &T::effect, Omit::Empty},
             Field{"tolerationSeconds", &T::tolerationSeconds, Omit::Empty});
MORLO_RECORD(resources::k8s::LocalObjectReference, "LocalObjectReference", Field{"name", &T::name, Omit::Empty});
MORLO_RECORD(resources::k8s::ObjectFieldSelector, "ObjectFieldSelector", Field{"apiVersion", &T::apiVersion, Omit::Empty},
             Field{"fieldPath", &T::fieldPath});
// The omission rule on divisor has no effect on writing, because Codec<Quantity>::Empty returns
// false for every quantity.
MORLO_RECORD(resources::k8s::ResourceFieldSelector, "ResourceFieldSelector", Field{"containerName", &T::containerName, Omit::Empty},
             Field{"resource", &T::resource}, Field{"divisor", &T::divisor, Omit::Empty});
// The reference's own rule still applies once inlined: with an empty name only key, and optional
// if given, are written.
MORLO_RECORD(resources::k8s::ConfigMapKeySelector, "ConfigMapKeySelector", Inline{&T::reference}, Field{"key", &T::key},
             Field{"optional", &T::optional, Omit::Empty});
MORLO_RECORD(resources::k8s::SecretKeySelector, "SecretKeySelector", Inline{&T::reference}, Field{"key", &T::key},
             Field{"optional", &T::optional, Omit::Empty});
MORLO_RECORD(resources::k8s::EnvVarSource, "EnvVarSource", Field{"fieldRef", &T::fieldRef, Omit::Empty},
             Field{"resourceFieldRef", &T::resourceFieldRef, Omit::Empty}, Field{"configMapKeyRef", &T::configMapKeyRef, Omit::Empty},
             Field{"secretKeyRef", &T::secretKeyRef, Omit::Empty});
// Key and operator are written even when empty, unlike in Toleration, where both are left out; the
// two tables are not interchangeable.
MORLO_RECORD(resources::k8s::LabelSelectorRequirement, "LabelSelectorRequirement", Field{"key", &T::key},
             Field{"operator", &T::operator_}, Field{"values", &T::values, Omit::Empty});
MORLO_RECORD(resources::k8s::LabelSelector, "LabelSelector", Field{"matchLabels", &T::matchLabels, Omit::Empty},
             Field{"matchExpressions", &T::matchExpressions, Omit::Empty});
// The four identifying fields carry no omission rule, so an unset one shows up as "" instead of
// going missing.
MORLO_RECORD(resources::k8s::OwnerReference, "OwnerReference", Field{"apiVersion", &T::apiVersion},
             Field{"kind", &T::kind}, Field{"name", &T::name}, Field{"uid", &T::uid},
             Field{"controller", &T::controller, Omit::Empty}, Field{"blockOwnerDeletion", &T::blockOwnerDeletion, Omit::Empty});
MORLO_RECORD(resources::k8s::ManagedFieldsEntry, "ManagedFieldsEntry", Field{"manager", &T::manager, Omit::Empty},
             Field{"operation", &T::operation, Omit::Empty}, Field{"apiVersion", &T::apiVersion, Omit::Empty},
             Field{"time", &T::time, Omit::Empty}, Field{"fieldsType", &T::fieldsType, Omit::Empty},
             Field{"fieldsV1", &T::fieldsV1, Omit::Empty}, Field{"subresource", &T::subresource, Omit::Empty});
// Empty strings, maps and lists and a generation of 0 are left out. An ObjectMeta with just a name
// "a" gives {"name": "a", "creationTimestamp": null}, as the zero Time does not count as empty.
MORLO_RECORD(resources::k8s::ObjectMeta, "ObjectMeta", Field{"name", &T::name, Omit::Empty}, Field{"generateName", &T::generateName, Omit::Empty},
             Field{"namespace", &T::namespace_, Omit::Empty}, Field{"selfLink", &T::selfLink, Omit::Empty},
             Field{"uid", &T::uid, Omit::Empty}, Field{"resourceVersion", &T::resourceVersion, Omit::Empty},
             Field{"generation", &T::generation, Omit::Empty}, Field{"creationTimestamp", &T::creationTimestamp, Omit::Empty},
             Field{"deletionTimestamp", &T::deletionTimestamp, Omit::Empty},
             Field{"deletionGracePeriodSeconds", &T::deletionGracePeriodSeconds, Omit::Empty},
             Field{"labels", &T::labels, Omit::Empty}, Field{"annotations", &T::annotations, Omit::Empty},
             Field{"ownerReferences", &T::ownerReferences, Omit::Empty}, Field{"finalizers", &T::finalizers, Omit::Empty},
             Field{"clusterName", &T::clusterName, Omit::Empty}, Field{"managedFields", &T::managedFields, Omit::Empty});
MORLO_RECORD(resources::k8s::ListMeta, "ListMeta", Field{"selfLink", &T::selfLink, Omit::Empty},
             Field{"resourceVersion", &T::resourceVersion, Omit::Empty}, Field{"continue", &T::continue_, Omit::Empty},
             Field{"remainingItemCount", &T::remainingItemCount, Omit::Empty});
MORLO_RECORD(resources::k8s::ObjectReference, "ObjectReference", Field{"kind", &T::kind, Omit::Empty},
             Field{"namespace", &T::namespace_, Omit::Empty}, Field{"name", &T::name, Omit::Empty}, Field{"uid", &T::uid, Omit::Empty},
             Field{"apiVersion", &T::apiVersion, Omit::Empty}, Field{"resourceVersion", &T::resourceVersion, Omit::Empty},
             Field{"fieldPath", &T::fieldPath, Omit::Empty});
MORLO_RECORD(resources::k8s::TypeMeta, "TypeMeta", Field{"kind", &T::kind, Omit::Empty}, Field{"apiVersion", &T::apiVersion, Omit::Empty});
MORLO_RECORD(resources::k8s::NamespaceSpec, "NamespaceSpec", Field{"finalizers", &T::finalizers, Omit::Empty});
// The rule on lastTransitionTime never drops the key when writing: a zero Time comes out as null.
MORLO_RECORD(resources::k8s::NamespaceCondition, "NamespaceCondition", Field{"type", &T::type},
             Field{"status", &T::status}, Field{"lastTransitionTime", &T::lastTransitionTime, Omit::Empty},
             Field{"reason", &T::reason, Omit::Empty}, Field{"message", &T::message, Omit::Empty});
MORLO_RECORD(resources::k8s::NamespaceStatus, "NamespaceStatus", Field{"phase", &T::phase, Omit::Empty},
             Field{"conditions", &T::conditions, Omit::Empty});
// Metadata is written even when all its fields are left out, which gives "metadata": {}.
MORLO_RECORD(resources::k8s::List, "List", Inline{&T::typeMeta}, Field{"metadata", &T::metadata},
             Field{"items", &T::items});
// Spec and status are written even without content: a Namespace with neither finalizers, phase nor
// conditions ends in "spec": {}, "status": {}.
MORLO_RECORD(resources::k8s::Namespace, "Namespace", Inline{&T::typeMeta}, Field{"metadata", &T::metadata},
             Field{"spec", &T::spec}, Field{"status", &T::status});

}  // namespace morlo
