#pragma once
// Command lines as the started program's runtime splits them again.

#include <string>
#include <vector>

#include "base/error.h"

namespace morlo::windows {

// The arguments as one command line that CommandLineToArgvW (and the C
// runtime) splits back into the same arguments; a trailing null character
// included, as CreateProcessW writes into it. Refused: an argument holding
// a null character.
Result<std::wstring> CommandLine(const std::vector<std::string>& args);

// The line cmd.exe runs a batch file with: "cmd.exe /d /s /c" and the quoted
// script and arguments, with cmd's own expansions made inert. Arguments with
// a quote or a line break cannot be given to a batch file safely: refused.
Result<std::wstring> BatchCommandLine(const std::string& script, const std::vector<std::string>& args);

// Whether the program is a batch file, which only cmd.exe runs.
bool IsBatchFile(const std::string& program);

// The system's text for an error number, without its final period and line end.
std::string SystemMessage(unsigned long error);

}  // namespace morlo::windows
