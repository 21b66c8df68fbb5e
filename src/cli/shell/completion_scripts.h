#pragma once
// Shell scripts that complete a program's command line by asking the program
// itself: they run "<program> __complete <words...> <current word>" (or
// __completeNoDesc) and read one candidate per line, "value" or
// "value<TAB>description", then ":<directive>".

#include <ostream>
#include <string_view>

namespace morlo::cli {

enum class Shell { Bash, Zsh, Fish, PowerShell };

// Writes the script for shell, completing the command named program. The
// name goes into function names made safe as identifiers ("my-tool" gives
// "__my_tool_..."), and quoted where the script runs it.
void WriteCompletionScript(std::ostream& out, Shell shell, std::string_view program);

}  // namespace morlo::cli
