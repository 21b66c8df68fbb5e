// edit: changes a deployment through a commented YAML file in the user's editor.

#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct EditOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdEdit(BaseOptions& base) {
  auto options = std::make_shared<EditOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit [deployment namespace]/(deployment name)";
  cmd->shortText = "Edit an existing deployment";
  cmd->example = "morloctl edit brova-prod/gravelo\nmorloctl -n kelt-prod edit static";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
