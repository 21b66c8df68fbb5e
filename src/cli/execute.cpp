#include "cli/internal.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::cli {
namespace {

// Index of the first word that can name a subcommand: not a flag, not the
// value of a flag that takes one. Flags unknown at this level are assumed to
// take a value, so a subcommand's own flags may stand before its name.
std::optional<size_t> nextCommandWord(const FlagSet& flags, const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return std::nullopt;
    bool hasValue = s.find('=') != std::string::npos;
    if ((s.starts_with("--") && !hasValue && !IsBoolFlag(flags, s)) ||
        (s.size() == 2 && s[0] == '-' && s[1] != '-' && !IsBoolFlag(flags, s))) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') return i;
  }
  return std::nullopt;
}

Command* childNamed(Command& cmd, std::string_view name) {
  for (const auto& c : cmd.Commands())
    if (c->Name() == name || c->HasAlias(name)) return c.get();
  return nullptr;
}

void printParserError(const Command& cmd, const std::string& text, IOStreams io) {
  io.err << "Error: " << text << "\n" << cmd.UsageString() << "\n";
}

}  // namespace

Found FindCommand(Command& root, const Args& args) {
  Found found{&root, args, std::nullopt};
  for (;;) {
    auto i = nextCommandWord(found.cmd->AllFlags(), found.args);
    if (!i) break;
    Command* child = childNamed(*found.cmd, found.args[*i]);
    if (!child) {
      // Only the root rejects stray words here; other commands leave them to their argument rule.
      if (!found.cmd->Parent() && !found.cmd->args && !found.cmd->Commands().empty())
        found.error = Error(UnknownCommandError(*found.cmd, found.args[*i]));
      break;
    }
    found.args.erase(found.args.begin() + static_cast<long>(*i));
    found.cmd = child;
  }
  return found;
}

void AddHelpCommand(Command& root) {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->shortText = "Help about any command";
  help->longText = "Help provides help for any command in the application.\nSimply type " + root.Name() +
                   " help [path to command] for full details.";
  help->run = [](Command& self, const Args& args) {
    Found found = FindCommand(self.Root(), args);
    if (found.error) {
      std::vector<std::string> quoted;
      for (const auto& a : args) quoted.push_back('`' + EscapeControls(a) + '`');
      self.io->out << "Unknown help topic [" << Join(quoted, " ") << "]\n" << self.Root().UsageString();
      return 0;
    }
    self.io->out << found.cmd->HelpString();
    return 0;
  };
  help->validArgsFunction = [](Command& self, const Args& args, std::string_view toComplete) -> Result<Completions> {
    Completions result{{}, kDirectiveNoFileComp};
    Found found = FindCommand(self.Root(), args);
    if (found.error) return result;
    for (const auto& c : found.cmd->Commands())
      if ((c->IsAvailable() || c->Name() == "help") && c->Name().starts_with(toComplete))
        result.candidates.push_back(c->Name() + "\t" + c->shortText);
    return result;
  };
  root.AddCommand(std::move(help)).isHelpCommand = true;
}

int Execute(Command& root, const Args& args, IOStreams io) {
  if (!root.Commands().empty() && !childNamed(root, "help")) AddHelpCommand(root);
  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc"))
    return RunCompletionRequest(root, Args(args.begin() + 1, args.end()), args[0] == "__complete", io);

  Found found = FindCommand(root, args);
  Command& cmd = *found.cmd;
  if (found.error) {
    io.err << "Error: " << found.error->What() << "\n"
           << "Run '" << cmd.CommandPath() << " --help' for usage.\n";
    return 1;
  }
  FlagSet flags = cmd.AllFlags();
  auto parsed = ParseFlags(flags, found.args);
  if (!parsed) {
    printParserError(cmd, parsed.error().What(), io);
    return 1;
  }
  if (cmd.helpValue_ || !cmd.run) {
    io.out << cmd.HelpString();
    return 0;
  }
  if (cmd.args) {
    if (auto r = cmd.args(cmd, parsed->positional); !r) {
      printParserError(cmd, r.error().What(), io);
      return 1;
    }
  } else if (!cmd.Parent() && !cmd.Commands().empty() && !parsed->positional.empty()) {
    printParserError(cmd, UnknownCommandError(cmd, parsed->positional[0]), io);
    return 1;
  }
  std::vector<std::string> missing;
  for (const auto& f : flags.All())
    if (f->required && !f->changed) missing.push_back(f->name);
  std::ranges::sort(missing);
  if (!missing.empty()) {
    printParserError(cmd, "required flag(s) \"" + Join(missing, "\", \"") + "\" not set", io);
    return 1;
  }
  cmd.io = &io;
  return cmd.run(cmd, parsed->positional);
}

}  // namespace morlo::cli
