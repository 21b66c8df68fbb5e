#pragma once
// Form and query texts: "key=value" pairs joined by "&".

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morlo::http {

using Values = std::map<std::string, std::vector<std::string>>;
// Pairs sorted by key, "key=value" joined by "&".
std::string EncodeForm(const Values& values);
// A query text split into its pairs; malformed pairs are skipped.
Values ParseQuery(std::string_view query);

}  // namespace morlo::http
