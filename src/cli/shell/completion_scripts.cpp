#include "cli/shell/completion_scripts.h"

#include <string>
#include <utility>

#include "cli/shell/script_templates.h"

namespace morlo::cli {
namespace {

std::string identifier(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

// 'text' with each quote spelled as replacement.
std::string singleQuoted(std::string_view text, std::string_view quoteAs, std::string_view backslashAs) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += quoteAs;
    else if (c == '\\') out += backslashAs;
    else out += c;
  }
  return out + "'";
}

std::string_view templateFor(Shell shell) {
  switch (shell) {
    case Shell::Bash: return scripts::kBash;
    case Shell::Zsh: return scripts::kZsh;
    case Shell::Fish: return scripts::kFish;
    case Shell::PowerShell: return scripts::kPowerShell;
  }
  return {};
}

}  // namespace

void WriteCompletionScript(std::ostream& out, Shell shell, std::string_view program) {
  const std::pair<std::string_view, std::string> values[] = {
      {"@NAME@", std::string(program)},
      {"@IDENT@", identifier(program)},
      {"@NAME_SH@", singleQuoted(program, "'\\''", "\\")},
      {"@NAME_FISH@", singleQuoted(program, "\\'", "\\\\")},
      {"@NAME_PS@", singleQuoted(program, "''", "\\")},
  };
  std::string_view text = templateFor(shell);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find('@', pos);
    if (at == std::string_view::npos) break;
    out << text.substr(pos, at - pos);
    pos = at;
    bool replaced = false;
    for (const auto& [key, value] : values) {
      if (text.substr(at).starts_with(key)) {
        out << value;
        pos = at + key.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out << '@';
      ++pos;
    }
  }
  out << text.substr(pos);
}

}  // namespace morlo::cli
