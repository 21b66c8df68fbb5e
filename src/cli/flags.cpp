#include "cli/flags.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::cli {
namespace {

Result<bool> parseBool(std::string_view v) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, v) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, v) != std::end(kFalse)) return false;
  return Fail("strconv.ParseBool: parsing " + Quote(v) + ": invalid syntax");
}

std::string displayName(const Flag& f) {
  return f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
}

Result<> setFlag(Flag& f, std::string_view value) {
  if (auto r = f.Set(value); !r)
    return Fail("invalid argument " + Quote(value) + " for " + Quote(displayName(f)) + " flag: " + r.error().What());
  return {};
}

}  // namespace

Result<> Flag::Set(std::string_view value) {
  if (type == FlagType::Bool) {
    auto b = parseBool(value);
    if (!b) return Fail(b.error());
    if (boolean) *boolean = *b;
  } else if (text) {
    *text = value;
  }
  changed = true;
  return {};
}

Flag& FlagSet::String(std::string* target, std::string name, std::string shorthand, std::string def,
                      std::string usage) {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->type = FlagType::String;
  f->defValue = def;
  f->text = target;
  if (target) *target = std::move(def);
  flags_.push_back(f);
  return *f;
}

Flag& FlagSet::Bool(bool* target, std::string name, std::string shorthand, bool def, std::string usage) {
  auto f = std::make_shared<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->type = FlagType::Bool;
  f->defValue = def ? "true" : "false";
  f->boolean = target;
  if (target) *target = def;
  flags_.push_back(f);
  return *f;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  if (shorthand.empty()) return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand == shorthand) return f.get();
  return nullptr;
}

bool FlagSet::HasVisible() const {
  return std::ranges::any_of(flags_, [](const auto& f) { return !f->hidden; });
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_)
    if (!f->hidden) sorted.push_back(f.get());
  std::ranges::sort(sorted, {}, &Flag::name);

  // Left column: "  -n, --name type"; the usage starts three spaces after the widest.
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (const Flag* f : sorted) {
    std::string left = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    if (f->type == FlagType::String) left += " string";
    std::string usage = f->usage;
    if (!f->DefaultIsZero()) usage += " (default " + (f->type == FlagType::String ? Quote(f->defValue) : f->defValue) + ")";
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : rows) {
    std::string indent(width + 3, ' ');
    std::string body;
    for (char c : usage) {
      body += c;
      if (c == '\n') body += indent;
    }
    out += left + std::string(width - left.size() + 3, ' ') + body + "\n";
  }
  return out;
}

bool IsBoolFlag(const FlagSet& flags, std::string_view arg) {
  const Flag* f = arg.starts_with("--") ? flags.Lookup(arg.substr(2)) : flags.LookupShort(arg.substr(1));
  return f && f->type == FlagType::Bool;
}

Result<ParsedArgs> ParseFlags(const FlagSet& flags, const std::vector<std::string>& args) {
  ParsedArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      parsed.dashAt = static_cast<int>(parsed.positional.size());
      parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    if (a.starts_with("--")) {
      std::string_view body = std::string_view(a).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = flags.Lookup(name);
      if (!f) return Fail("unknown flag: --" + EscapeControls(name));
      if (eq != std::string_view::npos) {
        if (auto r = setFlag(*f, body.substr(eq + 1)); !r) return std::unexpected(r.error());
      } else if (f->type == FlagType::Bool) {
        if (auto r = setFlag(*f, "true"); !r) return std::unexpected(r.error());
      } else if (i + 1 < args.size()) {
        if (auto r = setFlag(*f, args[++i]); !r) return std::unexpected(r.error());
      } else {
        return Fail("flag needs an argument: " + a);
      }
      continue;
    }
    // One or more one-letter flags: -abc, -nvalue, -n value, -n=value.
    std::string_view shorts = std::string_view(a).substr(1);
    while (!shorts.empty()) {
      std::string_view c = shorts.substr(0, 1);
      Flag* f = flags.LookupShort(c);
      if (!f) return Fail("unknown shorthand flag: '" + EscapeControls(c) + "' in -" + EscapeControls(shorts));
      std::string_view rest = shorts.substr(1);
      if (rest.starts_with("=")) {
        if (auto r = setFlag(*f, rest.substr(1)); !r) return std::unexpected(r.error());
        break;
      }
      if (f->type == FlagType::Bool) {
        if (auto r = setFlag(*f, "true"); !r) return std::unexpected(r.error());
        shorts = rest;
        continue;
      }
      if (!rest.empty()) {
        if (auto r = setFlag(*f, rest); !r) return std::unexpected(r.error());
      } else if (i + 1 < args.size()) {
        if (auto r = setFlag(*f, args[++i]); !r) return std::unexpected(r.error());
      } else {
        return Fail("flag needs an argument: '" + std::string(c) + "' in -" + std::string(shorts));
      }
      break;
    }
  }
  return parsed;
}

}  // namespace morlo::cli
