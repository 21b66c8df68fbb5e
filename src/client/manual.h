#pragma once
// What morloctl's manual pages say besides each command's own help: the
// environment it reads and the files it uses.

#include <vector>

#include "cli/man.h"

namespace morlo::client {

// The ENVIRONMENT and FILES sections of every page.
std::vector<cli::ManSection> ManualSections();

}  // namespace morlo::client
