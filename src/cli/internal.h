#pragma once
// What the toolkit's own files share, apart from its public headers:
// locating the command a command line names (execute.cpp), the unknown
// command's text (command.cpp), completion requests (complete.cpp) and the
// help command (execute.cpp).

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
