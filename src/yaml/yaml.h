#pragma once
// YAML 1.1 documents as JSON values: reading (the typing of plain scalars
// that the Kubernetes ecosystem's readers apply) and the canonical block
// writer whose layout matches what those tools print.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace morlo::yaml {

struct ReadOptions {
  // Every scalar keeps its text as written (for documents whose fields are
  // all text, such as the edit file); plain nulls and empty values stay null.
  bool raw_scalars = false;
  // ToJsonStream stops after this many documents and never reads the rest.
  size_t max_documents = SIZE_MAX;
};

// The first document of text as a JSON value: mapping keys in file order
// (a repeated key keeps its first place and its last value), integer, float
// and boolean keys turned into text, null or collection keys an error.
// Empty text, or text without a document, gives null. The error texts are
// the reader's own ("yaml: line 3: ...", "Unsupported map key of type: ...").
Result<nlohmann::ordered_json> ToJson(std::string_view text);
Result<nlohmann::ordered_json> ToJson(std::string_view text, const ReadOptions& options);

// Every document of a stream, by position. No document at all gives an empty list.
Result<std::vector<nlohmann::ordered_json>> ToJsonStream(std::string_view text,
                                                         const ReadOptions& options = {});

struct WriteOptions {
  // Mapping keys stay in the value's own order instead of the canonical one
  // (records written field by field, such as the edit file).
  bool keep_key_order = false;
};

// The canonical block YAML of value, ending in a line feed. Invalid UTF-8 in
// texts is replaced by U+FFFD.
std::string Write(const nlohmann::ordered_json& value);
std::string Write(const nlohmann::ordered_json& value, const WriteOptions& options);
std::string Write(const nlohmann::json& value);

// The text a scalar becomes where text is expected: texts unchanged,
// integers in decimal, booleans true/false, floats in their shortest
// single-precision form (1.10 gives "1.1"; .inf, -.inf, .nan). Null and
// collections have none.
std::optional<std::string> ScalarText(const nlohmann::ordered_json& value);

// Shortest round-trip form of a float in the %g layout ("1000", "1e+21",
// "1e-06"), at single (bits 32) or double (bits 64) precision; the
// infinities and not-a-number as .inf, -.inf and .nan.
std::string FormatFloat(double value, int bits);

// The canonical order of mapping keys.
bool KeyLess(std::string_view a, std::string_view b);

}  // namespace morlo::yaml
