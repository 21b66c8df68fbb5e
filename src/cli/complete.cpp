// The hidden completion request: "__complete <words...> <current word>".
// Prints one candidate per line, then ":<directive>".

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "cli/internal.h"

namespace morlo::cli {
namespace {

void addFlagNames(std::vector<std::string>& out, const Flag& f, std::string_view toComplete) {
  if (f.hidden) return;
  if (("--" + f.name).starts_with(toComplete)) out.push_back("--" + f.name + "\t" + f.usage);
  if (!f.shorthand.empty() && ("-" + f.shorthand).starts_with(toComplete))
    out.push_back("-" + f.shorthand + "\t" + f.usage);
}

std::vector<std::string> requiredFlagNames(const FlagSet& flags, std::string_view toComplete) {
  std::vector<std::string> out;
  for (const auto& f : flags.All())
    if (f->required && !f->changed) addFlagNames(out, *f, toComplete);
  return out;
}

// The flag whose value is being typed, if any: "--flag=<cur>", "-f=<cur>", or
// a flag taking a value as the previous word.
struct FlagTarget {
  Flag* flag = nullptr;
  bool unknown = false;
};

FlagTarget flagBeingCompleted(const FlagSet& flags, Args& args, std::string& toComplete) {
  std::string name;
  bool isShort = false, withEqual = false;
  if (!toComplete.empty() && toComplete[0] == '-') {
    size_t eq = toComplete.find('=');
    if (eq == std::string::npos) return {};
    isShort = !toComplete.starts_with("--");
    // In "-abc=v" the value belongs to the last letter.
    name = isShort ? toComplete.substr(eq - 1, 1) : toComplete.substr(2, eq - 2);
    toComplete = toComplete.substr(eq + 1);
    withEqual = true;
  } else if (!args.empty()) {
    const std::string& prev = args.back();
    if (prev.size() >= 2 && prev[0] == '-' && prev != "--" && prev.find('=') == std::string::npos) {
      isShort = !prev.starts_with("--");
      name = isShort ? prev.substr(prev.size() - 1) : prev.substr(2);
    }
  }
  if (name.empty()) return {};
  Flag* f = isShort ? flags.LookupShort(name) : flags.Lookup(name);
  if (!f) return {nullptr, true};
  if (!withEqual) {
    if (f->type == FlagType::Bool) return {};  // a switch: the current word is not its value
    args.pop_back();
  }
  return {f, false};
}

std::string directiveNames(int d) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {kDirectiveError, "ShellCompDirectiveError"},
      {kDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {kDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
  };
  std::vector<std::string> names;
  for (auto [bit, name] : kNames)
    if (d & bit) names.push_back(name);
  return names.empty() ? "ShellCompDirectiveDefault" : Join(names, ", ");
}

}  // namespace

int RunCompletionRequest(Command& root, const Args& request, bool withDescriptions, IOStreams io) {
  std::string toComplete = request.empty() ? "" : request.back();
  Args words(request.begin(), request.empty() ? request.end() : request.end() - 1);

  Completions result;
  auto finish = [&]() {
    for (std::string c : result.candidates) {
      if (!withDescriptions) c = c.substr(0, c.find('\t'));
      c = c.substr(0, c.find('\n'));
      io.out << TrimSpace(c) << "\n";
    }
    io.out << ":" << result.directive << "\n";
    io.err << "Completion ended with directive: " << directiveNames(result.directive) << "\n";
    return 0;
  };

  Found found = FindCommand(root, words);
  if (found.error) {
    io.err << "[Error] Unable to find a command for arguments: [" << EscapeControls(Join(words, " ")) << "]\n";
    return finish();
  }
  Command& cmd = *found.cmd;
  cmd.io = &io;
  FlagSet flags = cmd.AllFlags();
  Args args = found.args;
  FlagTarget target = flagBeingCompleted(flags, args, toComplete);
  auto parsed = ParseFlags(flags, args);
  if (!parsed) {
    io.err << "[Error] Error while parsing flags from args [" << EscapeControls(Join(args, " ")) << "]: "
           << parsed.error().What() << "\n";
    return finish();
  }
  const Args& positional = parsed->positional;
  bool afterDash = parsed->dashAt >= 0;

  if (!target.flag && !target.unknown && !afterDash && !toComplete.empty() && toComplete[0] == '-') {
    result.candidates = requiredFlagNames(flags, toComplete);
    if (result.candidates.empty()) {
      for (const FlagSet& set : {cmd.InheritedFlags(), cmd.LocalFlags()})
        for (const auto& f : set.All())
          if (!f->changed) addFlagNames(result.candidates, *f, toComplete);
    }
    result.directive = kDirectiveNoFileComp;
    return finish();
  }

  if (!target.flag) {
    bool localFlagGiven = std::ranges::any_of(cmd.Flags().All(), [](const auto& f) { return f->changed; });
    if (positional.empty() && !localFlagGiven) {
      for (const auto& sub : cmd.Commands()) {
        if (!sub->IsAvailable() && sub->Name() != "help") continue;
        if (sub->Name().starts_with(toComplete)) result.candidates.push_back(sub->Name() + "\t" + sub->shortText);
        result.directive = kDirectiveNoFileComp;
      }
    }
    auto required = requiredFlagNames(flags, toComplete);
    result.candidates.insert(result.candidates.end(), required.begin(), required.end());
    if (!cmd.validArgs.empty() && positional.empty()) {
      for (const auto& v : cmd.validArgs)
        if (v.starts_with(toComplete)) result.candidates.push_back(v);
      result.directive = kDirectiveNoFileComp;
    }
  }

  const CompletionFunc& fn = target.flag ? target.flag->completion : cmd.validArgsFunction;
  if (fn) {
    auto more = fn(cmd, positional, toComplete);
    if (!more) {
      io.err << more.error().What() << "\n";
      return 1;
    }
    result.candidates.insert(result.candidates.end(), more->candidates.begin(), more->candidates.end());
    result.directive = more->directive;
  }
  return finish();
}

}  // namespace morlo::cli
