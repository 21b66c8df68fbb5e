#pragma once
// JSON text as the token cache and the cache key need it: compact, object
// members in the order written (maps sorted by name), numbers in the shortest
// form that reads back as the same double, and "<", ">", "&" escaped.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morlo::auth {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t ValidRune(std::string_view s, size_t i);

void AppendJSONString(std::string& out, std::string_view s);
void AppendJSONNumber(std::string& out, double d);
// Any JSON value; object members in ascending byte order of their names.
void AppendJSONValue(std::string& out, const nlohmann::json& v);

}  // namespace morlo::auth
