#include "resources/codec.h"

#include <cmath>

#include "base/json_text.h"
#include "yaml/yaml.h"

namespace morlo::resources::codec {

// "json: cannot unmarshal number 1.5 into field ApplicationTemplate.replicas of type int32".
Error Mismatch(const Json& j, const Path& path, std::string_view type) {
  std::string what = jsontext::TypeName(j);
  if (j.is_number()) {
    what += ' ';
    what += j.is_number_float() ? yaml::FormatJsonFloat(j.get<double>()) : j.dump();
  }
  std::string where = path.keys.empty() ? "value" : "field " + path.Text();
  return Error("json: cannot unmarshal " + what + " into " + where + " of type " + std::string(type));
}

// Where text is expected, numbers and booleans are taken as their text.
Result<void> DecodeText(const Json& j, std::string& out, const Path& path) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (j.is_string()) {
    out = j.get<std::string>();
    return {};
  }
  if (auto text = yaml::ScalarText(j)) {
    out = std::move(*text);
    return {};
  }
  return std::unexpected(Mismatch(j, path, "string"));
}

Result<void> DecodeBool(const Json& j, bool& out, const Path& path) {
  if (j.is_null()) {
    out = false;
    return {};
  }
  if (!j.is_boolean()) return std::unexpected(Mismatch(j, path, "bool"));
  out = j.get<bool>();
  return {};
}

// Integers, and floats whose JSON form is a whole number in range (a YAML
// 1.0 or 1e3 where an integer is expected).
Result<void> DecodeInt(const Json& j, int64_t min, int64_t max, int64_t& out, const Path& path,
                       std::string_view type) {
  if (j.is_null()) {
    out = 0;
    return {};
  }
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    int64_t v = j.get<int64_t>();
    if (v >= min && v <= max) return out = v, Result<void>{};
  } else if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v <= uint64_t(max)) return out = int64_t(v), Result<void>{};
  } else if (j.is_number_float()) {
    double v = j.get<double>();
    if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e21 && v >= double(min) && v < -double(min))
      if (int64_t i = int64_t(v); i >= min && i <= max) return out = i, Result<void>{};
  }
  return std::unexpected(Mismatch(j, path, type));
}

}  // namespace morlo::resources::codec
