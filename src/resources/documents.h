#pragma once
// The three operations on documents: reading YAML or JSON text into a
// type, writing a template in the canonical YAML form, and converting a
// document to JSON text without a type. Documents are written to a
// TreeSink by their field tables (record/record_writer.h).

#include <concepts>
#include <string>
#include <string_view>

#include "record/json_text.h"
#include "record/record_writer.h"
#include "resources/kubernetes.h"
#include "resources/resources.h"
#include "resources/template.h"

namespace morlo::resources {

namespace detail {
Result<Json> ReadJson(std::string_view text);
Error UnmarshalError(Error cause);
}  // namespace detail

// A document given as a JSON value into a new T, as ReadDocument decodes it.
template <class T>
Result<T> DecodeDocument(const Json& json) {
  auto value = record::Decode<T>(json, DocumentRules());
  if (!value) return std::unexpected(detail::UnmarshalError(value.error()));
  return value;
}

// The same, taking the value apart as it decodes it.
template <class T>
Result<T> DecodeDocument(Json&& json) {
  auto value = record::Decode<T>(std::move(json), DocumentRules());
  if (!value) return std::unexpected(detail::UnmarshalError(value.error()));
  return value;
}

// Reads the first document of text into a new T (ApplicationTemplate,
// Application, Deployment, k8s::Namespace, ...). Keys match exactly, else
// regardless of letter case; unknown keys are dropped; where text is
// expected, numbers and booleans are taken as their text. On failure no
// object is returned:
//   "error converting YAML to JSON: ..."      the text is not YAML, or a key is null
//   "error unmarshaling JSON: while decoding JSON: ..."   a value of the wrong kind
template <class T>
Result<T> ReadDocument(std::string_view text) {
  auto json = detail::ReadJson(text);
  if (!json) return std::unexpected(json.error());
  return DecodeDocument<T>(std::move(*json));
}

// As above, freeing the text once it is parsed: a large file is not held
// as text, tree and object at once.
template <class T, class Text>
  requires std::same_as<Text, std::string>
Result<T> ReadDocument(Text&& text) {
  auto json = detail::ReadJson(text);
  std::string().swap(text);
  if (!json) return std::unexpected(json.error());
  return DecodeDocument<T>(std::move(*json));
}

// Reads a resource document the server sent (an Application, a Deployment,
// a k8s::Namespace) as ReadDocument does, parsing it once for both checks
// of reading it: a document without a JSON form (an infinity or
// not-a-number) fails as ConvertToJson does.
template <class T>
Result<T> ReadResource(std::string_view text) {
  auto json = detail::ReadJson(text);
  if (!json) return std::unexpected(json.error());
  if (auto r = jsontext::CheckWritable(*json); !r) return Fail("error converting YAML to JSON: ", r.error());
  return DecodeDocument<T>(std::move(*json));
}

// The template as canonical YAML: keys, order and omission rules of the
// field tables, mapping keys sorted, quantities canonical.
Result<std::string> WriteTemplate(const v1alpha2::ApplicationTemplate& tmpl);

// The first document of text as compact JSON text with sorted keys.
Result<std::string> ConvertToJson(std::string_view text);

}  // namespace morlo::resources
