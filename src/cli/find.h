#pragma once
// Locating the command a command line names: the words that are not flags
// or flag values, walked down the tree.

#include <optional>

#include "cli/command.h"

namespace morlo::cli {

struct Found {
  Command* cmd;
  Args args;                  // the command line without the command words
  std::optional<Error> error; // an unknown subcommand at the root
};

Found FindCommand(Command& root, const Args& args);

std::string UnknownCommandError(const Command& cmd, std::string_view arg);

// Handles "__complete" and "__completeNoDesc" requests.
int RunCompletionRequest(Command& root, const Args& args, bool withDescriptions, IOStreams io);

// The "help [command]" subcommand, added to a root that has subcommands.
void AddHelpCommand(Command& root);

}  // namespace morlo::cli
