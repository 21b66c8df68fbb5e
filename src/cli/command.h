#pragma once
// A command tree in the familiar cloud-CLI form: nested subcommands,
// persistent flags inherited by subcommands, argument rules with fixed texts,
// generated help, suggestions, and the hidden completion-request commands.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/iostreams.h"
#include "cli/flags.h"

namespace morlo::cli {

using Args = std::vector<std::string>;

// Completion directives, as the shell scripts read them.
enum Directive : int {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
  kDirectiveFilterFileExt = 8,
  kDirectiveFilterDirs = 16,
};

struct Completions {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  int directive = kDirectiveDefault;
};

// An argument rule: checked after flags are parsed, before the run action.
using ArgsRule = std::function<Result<>(const Command& cmd, const Args& args)>;
// A run action returns the process's exit status.
using RunFunc = std::function<int(Command& cmd, const Args& args)>;

class Command {
 public:
  std::string use;
  std::vector<std::string> aliases;
  std::string shortText;
  std::string longText;
  std::string example;
  std::vector<std::string> validArgs;
  ArgsRule args;  // empty: subcommand names are checked at the root only
  RunFunc run;
  CompletionFunc validArgsFunction;
  bool hidden = false;
  bool disableFlagsInUseLine = false;
  bool isHelpCommand = false;  // the generated "help" subcommand

  // Set while a command runs: the streams the run was given.
  IOStreams* io = nullptr;

  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }
  // Own flags, own persistent flags and the help flag.
  FlagSet LocalFlags() const;
  // Persistent flags of the ancestors.
  FlagSet InheritedFlags() const;
  // Everything this command accepts.
  FlagSet AllFlags() const;

  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool HasAlias(std::string_view name) const;
  bool IsAvailable() const;  // shown in help and suggestions

  Result<> MarkFlagRequired(std::string_view name);
  Result<> RegisterFlagCompletion(std::string_view name, CompletionFunc fn);

  std::string UsageString() const;
  std::string HelpString() const;
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;

 private:
  friend int Execute(Command&, const Args&, IOStreams);
  std::shared_ptr<Flag> helpFlag() const;

  FlagSet local_, persistent_;
  mutable std::shared_ptr<Flag> help_;
  mutable bool helpValue_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
};

// Argument rules with the texts users know.
ArgsRule NoArgs();
ArgsRule ExactArgs(int n);
ArgsRule RangeArgs(int min, int max);
ArgsRule ExactValidArgs(int n);

// Runs the command line (without the program name) against the tree and
// returns the exit status. Parser errors go to io.err as "Error: " + text and
// the usage; help goes to io.out.
int Execute(Command& root, const Args& args, IOStreams io);

}  // namespace morlo::cli
