#pragma once
// morloctl's root command: the whole tree, built and run for one command line.

#include "cli/command.h"
#include "client/options.h"

namespace morlo::client {

// Builds the whole tree and runs the command line (without the program name).
int Execute(const cli::Args& args, IOStreams io, Connectors connectors = Connectors::Real(),
            Environment env = Environment::Process());

}  // namespace morlo::client
