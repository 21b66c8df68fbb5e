#pragma once
// The script texts, with placeholders filled by WriteCompletionScript:
//   @NAME@     the program name as is (zsh's #compdef line, comments)
//   @IDENT@    the name with every character outside [A-Za-z0-9_] made '_'
//   @NAME_SH@  the name single-quoted for bash and zsh
//   @NAME_FISH@ the name single-quoted for fish
//   @NAME_PS@  the name single-quoted for PowerShell

#include <string_view>

namespace morlo::cli::scripts {

extern const std::string_view kBash;
extern const std::string_view kZsh;
extern const std::string_view kFish;
extern const std::string_view kPowerShell;

}  // namespace morlo::cli::scripts
