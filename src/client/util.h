#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace morlo::client {

// The single error exit of the program's own errors: the bare text and a
// line feed on standard error. Returns the exit status to end with.
int CheckErr(const Result<>& result, std::ostream& err);

// Splits "namespace/name" at the first slash; a text without a slash is a
// name in the default namespace.
std::pair<std::string, std::string> ParseNamespacedName(std::string_view s, std::string_view defaultNamespace);

}  // namespace morlo::client
