#pragma once
// Completion candidates fetched live from the platform.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "client/options.h"

namespace morlo::client {

// A candidate with the description the shell shows beside it.
std::string completion(std::string_view c, std::string_view annotation);

cli::Completions getAppCompletion(BaseOptions& base);
cli::Completions getDeployCompletion(BaseOptions& base);
cli::Completions getNamespaceCompletion(BaseOptions& base, std::string_view suffix);

// The completion action of a command whose positional arguments come from
// the API: `init` (the command's connection setup) runs first, then the
// candidates for the argument being typed. Positions past the list get no
// candidates and no file names.
using ArgCandidates = std::function<cli::Completions(BaseOptions&)>;
cli::CompletionFunc apiArgsCompletion(BaseOptions& base, std::function<Result<>()> init,
                                      std::vector<ArgCandidates> positions);

// Candidates of getNamespaceCompletion with a suffix, for use in apiArgsCompletion.
ArgCandidates namespaces(std::string suffix);

}  // namespace morlo::client
