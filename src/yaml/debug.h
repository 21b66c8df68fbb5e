#pragma once
// Values in the debug notation the platform's error texts use for
// offending keys and values (Go's %#v of the decoded value).

#include <string>

#include <nlohmann/json.hpp>

namespace morlo::yaml {

std::string GoSyntax(const nlohmann::ordered_json& value);

}  // namespace morlo::yaml
