#include "cli/command.h"

#include <algorithm>

#include "base/strings.h"

namespace morlo::cli {
namespace {

size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::vector<const Command*> sortedChildren(const Command& c) {
  std::vector<const Command*> out;
  for (const auto& child : c.Commands()) out.push_back(child.get());
  std::ranges::sort(out, {}, [](const Command* x) { return x->Name(); });
  return out;
}

void addFlags(FlagSet& into, const FlagSet& from) {
  for (const auto& f : from.All())
    if (!into.Lookup(f->name)) into.Add(f);
}

}  // namespace

std::shared_ptr<Flag> Command::helpFlag() const {
  if (!help_) {
    help_ = std::make_shared<Flag>();
    help_->name = "help";
    help_->shorthand = "h";
    help_->usage = "help for " + Name();
    help_->type = FlagType::Bool;
    help_->defValue = "false";
    help_->boolean = &helpValue_;
  }
  return help_;
}

FlagSet Command::LocalFlags() const {
  FlagSet set;
  addFlags(set, local_);
  addFlags(set, persistent_);
  if (!set.Lookup("help")) set.Add(helpFlag());
  return set;
}

FlagSet Command::InheritedFlags() const {
  FlagSet set;
  for (const Command* p = parent_; p; p = p->parent_) addFlags(set, p->persistent_);
  return set;
}

FlagSet Command::AllFlags() const {
  FlagSet set = LocalFlags();
  addFlags(set, InheritedFlags());
  return set;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (!disableFlagsInUseLine && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::HasAlias(std::string_view name) const { return std::ranges::find(aliases, name) != aliases.end(); }

bool Command::IsAvailable() const { return !hidden && !isHelpCommand; }

Result<> Command::MarkFlagRequired(std::string_view name) {
  Flag* f = AllFlags().Lookup(name);
  if (!f) return Fail("no such flag -" + std::string(name));
  f->required = true;
  return {};
}

Result<> Command::RegisterFlagCompletion(std::string_view name, CompletionFunc fn) {
  Flag* f = AllFlags().Lookup(name);
  if (!f) return Fail("flag '" + std::string(name) + "' does not exist");
  f->completion = std::move(fn);
  return {};
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::string lower = ToLower(typed);
  std::vector<std::string> out;
  for (const Command* c : sortedChildren(*this)) {
    if (!c->IsAvailable()) continue;
    std::string name = ToLower(c->Name());
    if (levenshtein(lower, name) <= 2 || name.starts_with(lower)) out.push_back(c->Name());
  }
  return out;
}

std::string Command::UsageString() const {
  auto children = sortedChildren(*this);
  bool hasSubcommands = std::ranges::any_of(children, [](const Command* c) { return c->IsAvailable(); });
  std::string s = "Usage:";
  if (run) s += "\n  " + UseLine();
  if (hasSubcommands) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    std::vector<std::string> names{Name()};
    names.insert(names.end(), aliases.begin(), aliases.end());
    s += "\n\nAliases:\n  " + Join(names, ", ");
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (hasSubcommands) {
    size_t pad = 11;
    for (const Command* c : children) pad = std::max(pad, c->Name().size());
    s += "\n\nAvailable Commands:";
    for (const Command* c : children) {
      if (!c->IsAvailable() && !c->isHelpCommand) continue;
      std::string name = c->Name();
      s += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->shortText;
    }
  }
  if (FlagSet local = LocalFlags(); local.HasVisible())
    s += "\n\nFlags:\n" + std::string(TrimRight(local.Usages(), " \t\n"));
  if (FlagSet inherited = InheritedFlags(); inherited.HasVisible())
    s += "\n\nGlobal Flags:\n" + std::string(TrimRight(inherited.Usages(), " \t\n"));
  if (hasSubcommands) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::HelpString() const {
  std::string s;
  const std::string& text = longText.empty() ? shortText : longText;
  if (!text.empty()) s += std::string(TrimRight(text, " \t\n\r")) + "\n\n";
  bool hasSubcommands = !children_.empty();
  if (run || hasSubcommands) s += UsageString();
  return s;
}

namespace {

std::string suggestionBlock(const Command& cmd, std::string_view arg) {
  auto suggestions = cmd.SuggestionsFor(arg);
  if (suggestions.empty()) return "";
  std::string s = "\n\nDid you mean this?\n";
  for (const auto& name : suggestions) s += "\t" + name + "\n";
  return s;
}

}  // namespace

std::string UnknownCommandError(const Command& cmd, std::string_view arg) {
  return "unknown command " + Quote(arg) + " for " + Quote(cmd.CommandPath()) + suggestionBlock(cmd, arg);
}

ArgsRule NoArgs() {
  return [](const Command& cmd, const Args& args) -> Result<> {
    if (!args.empty()) return Fail("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
    return {};
  };
}

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<> {
    if (static_cast<int>(args.size()) != n)
      return Fail("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    return {};
  };
}

ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Result<> {
    int count = static_cast<int>(args.size());
    if (count < min || count > max)
      return Fail("accepts between " + std::to_string(min) + " and " + std::to_string(max) + " arg(s), received " +
                  std::to_string(count));
    return {};
  };
}

ArgsRule ExactValidArgs(int n) {
  return [n](const Command& cmd, const Args& args) -> Result<> {
    if (auto r = ExactArgs(n)(cmd, args); !r) return r;
    for (const auto& a : args)
      if (std::ranges::find(cmd.validArgs, a) == cmd.validArgs.end())
        return Fail("invalid argument " + Quote(a) + " for " + Quote(cmd.CommandPath()) + suggestionBlock(cmd, args[0]));
    return {};
  };
}

}  // namespace morlo::cli
