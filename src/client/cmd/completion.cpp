// completion: prints the shell script that completes morloctl's command line.

#include "cli/shell/completion_scripts.h"
#include "client/commands.h"

namespace morlo::client {

CommandPtr NewCmdCompletion() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "completion [bash|zsh|fish|powershell]";
  cmd->shortText = "Generate completion script";
  cmd->longText = R"(To load completions:

Bash:

  $ source <(morloctl completion bash)

  # To load completions for each session, execute once:
  # Linux:
  $ morloctl completion bash > /etc/bash_completion.d/morloctl
  # macOS:
  $ morloctl completion bash > /usr/local/etc/bash_completion.d/morloctl

Zsh:

  # If shell completion is not already enabled in your environment,
  # you will need to enable it.  You can execute the following once:

  $ echo "autoload -U compinit; compinit" >> ~/.zshrc

  # To load completions for each session, execute once:
  $ morloctl completion zsh > "${fpath[1]}/_morloctl"

  # You will need to start a new shell for this setup to take effect.

fish:

  $ morloctl completion fish | source

  # To load completions for each session, execute once:
  $ morloctl completion fish > ~/.config/fish/completions/morloctl.fish

PowerShell:

  PS> morloctl completion powershell | Out-String | Invoke-Expression

  # To load completions for every new session, run:
  PS> morloctl completion powershell > morloctl.ps1
  # and source this file from your PowerShell profile.
)";
  cmd->disableFlagsInUseLine = true;
  cmd->validArgs = {"bash", "zsh", "fish", "powershell"};
  cmd->args = cli::ExactValidArgs(1);
  cmd->run = [](cli::Command& self, const cli::Args& args) {
    static constexpr std::pair<std::string_view, cli::Shell> kShells[] = {
        {"bash", cli::Shell::Bash},
        {"zsh", cli::Shell::Zsh},
        {"fish", cli::Shell::Fish},
        {"powershell", cli::Shell::PowerShell},
    };
    for (auto [name, shell] : kShells)
      if (args[0] == name) cli::WriteCompletionScript(self.io->out, shell, self.Root().Name());
    return 0;
  };
  return cmd;
}

}  // namespace morlo::client
