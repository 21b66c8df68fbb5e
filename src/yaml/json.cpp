// Compact JSON text with sorted keys, and the text form of scalars.

#include <cmath>

#include "base/json_text.h"
#include "yaml/yaml.h"

namespace morlo::yaml {

using Json = nlohmann::ordered_json;

std::string FormatJsonFloat(double f) {
  std::string out;
  (void)jsontext::AppendFloat(out, f);
  return out;
}

Result<std::string> WriteJson(const nlohmann::ordered_json& value) {
  return jsontext::Write(value, {.sortKeys = true});
}

std::optional<std::string> ScalarText(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return std::string(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    // Floats pass through single precision, so 16777217.0 becomes 1.6777216e+07, while the integer
    // cases above keep all their digits.
    case Json::value_t::number_float: return FormatFloat(value.get<double>(), 32);
    // Null, arrays and objects have no text here; nullopt keeps them apart from an empty string
    // value.
    default: return std::nullopt;
  }
}

}  // namespace morlo::yaml
