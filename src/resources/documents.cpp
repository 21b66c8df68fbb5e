/*
 * Turns document text into JSON values or JSON text, writes templates as YAML, and builds the API
 * version string. ReadJson is the shared first step of the typed readers and of ConvertToJson, so
 * both report bad YAML with the same prefix.
 */
#include "resources/documents.h"

#include "base/env.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace morlo::resources {

namespace detail {

Result<Json> ReadJson(std::string_view text) {
  auto json = yaml::ToJson(text);
  if (!json) return Fail("error converting YAML to JSON: ", json.error());
  return json;
}

Error UnmarshalError(Error cause) {
  return Error::Wrap("error unmarshaling JSON: ", Error::Wrap("while decoding JSON: ", std::move(cause)));
}

}  // namespace detail

Result<std::string> WriteTemplate(const v1alpha2::ApplicationTemplate& tmpl) {
  return yaml::WriteRecord(tmpl);
}

Result<std::string> ConvertToJson(std::string_view text) {
  auto json = detail::ReadJson(text);
  if (!json) return std::unexpected(json.error());
  auto out = jsontext::Write(*json, {.sortKeys = true});
  // A value that parsed but can't be written as JSON gets the same prefix as a parse failure.
  if (!out) return Fail("error converting YAML to JSON: ", out.error());
  return out;
}

namespace v1alpha2 {

std::string ApiGroup(const Environment& env) {
  // An empty variable counts as unset, so it yields the default group and never a version starting
  // with "/".
  std::string group = env.Get("MORLOCTL_API_GROUP");
  return group.empty() ? std::string(kDefaultApiGroup) : group;
}

std::string ApiVersion(const Environment& env) { return ApiGroup(env) + "/v1alpha2"; }

}  // namespace v1alpha2
}  // namespace morlo::resources
