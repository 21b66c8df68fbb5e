// Prints a completion script: print_script <bash|zsh|fish|powershell> <program>.
#include <iostream>
#include <map>
#include <string>

#include "cli/shell/completion_scripts.h"

int main(int argc, char** argv) {
  using morlo::cli::Shell;
  const std::map<std::string, Shell> shells = {
      {"bash", Shell::Bash}, {"zsh", Shell::Zsh}, {"fish", Shell::Fish}, {"powershell", Shell::PowerShell}};
  // A wrong argument count takes the same path as an unknown shell name, and argv[1] is read only
  // when argc is 3.
  auto it = argc == 3 ? shells.find(argv[1]) : shells.end();
  if (it == shells.end()) {
    // Goes to stderr, so a redirected script file stays empty.
    std::cerr << "usage: print_script <bash|zsh|fish|powershell> <program>\n";
    return 2;
  }
  morlo::cli::WriteCompletionScript(std::cout, it->second, argv[2]);
  return 0;
}
