#pragma once
// Command-line flags: long and one-letter forms, text and boolean values,
// bound to the fields of an options record.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace morlo::cli {

class Command;
struct Completions;
using CompletionFunc =
    std::function<Result<Completions>(Command& cmd, const std::vector<std::string>& args, std::string_view toComplete)>;

enum class FlagType { String, Bool };

struct Flag {
  std::string name;
  std::string shorthand;  // one letter, or empty
  std::string usage;
  FlagType type = FlagType::String;
  std::string defValue;  // the default as text ("false", "master" ...)
  std::string* text = nullptr;
  bool* boolean = nullptr;
  bool changed = false;
  bool required = false;
  bool hidden = false;
  CompletionFunc completion;

  // Stores a value given on the command line.
  Result<> Set(std::string_view value);
  bool DefaultIsZero() const { return type == FlagType::Bool ? defValue == "false" : defValue.empty(); }
};

// Flags in definition order; help lists them sorted by name.
class FlagSet {
 public:
  Flag& String(std::string* target, std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& Bool(bool* target, std::string name, std::string shorthand, bool def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(std::string_view shorthand) const;
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }
  void Add(std::shared_ptr<Flag> flag) { flags_.push_back(std::move(flag)); }
  bool HasVisible() const;

  // The aligned two-column listing used by help.
  std::string Usages() const;

 private:
  std::vector<std::shared_ptr<Flag>> flags_;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  int dashAt = -1;  // number of positional arguments before "--", or -1
};

// Parses flags anywhere on the line; "--" ends them.
Result<ParsedArgs> ParseFlags(const FlagSet& flags, const std::vector<std::string>& args);

// Whether a flag named by `--name` or `-n` takes no value (so the next word is not its value).
bool IsBoolFlag(const FlagSet& flags, std::string_view arg);

}  // namespace morlo::cli
