// delete: removes a deployment after a typed confirmation.

#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct DeleteOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdDelete(BaseOptions& base) {
  auto options = std::make_shared<DeleteOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete (deployment namespace)/[deployment name]";
  cmd->shortText = "Delete an existing deployment";
  cmd->example = "morloctl delete brova-prod/gravelo\nmorloctl -n kelt-prod delete static";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
