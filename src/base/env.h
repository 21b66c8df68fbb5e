#pragma once
// The process environment, read in one place.

#include <string>

#include "base/error.h"

namespace morlo {

// The variable's value, or the empty text when it is unset.
std::string Getenv(const char* name);

// The user's home directory from HOME.
Result<std::string> HomeDir();

// The executable that `file` names: itself when it holds a slash, else the
// first match in the directories of PATH. Empty and relative PATH entries are
// skipped, so a program is never picked up from wherever the user stands.
Result<std::string> LookPath(const std::string& file);

}  // namespace morlo
