#pragma once
// The process environment, read in one place.

#include <string>

#include "base/error.h"

namespace morlo {

// The variable's value, or the empty text when it is unset.
std::string Getenv(const char* name);

// The user's home directory from HOME.
Result<std::string> HomeDir();

}  // namespace morlo
