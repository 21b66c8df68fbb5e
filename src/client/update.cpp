// update: brings a deployment up to date with its application.

#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct UpdateOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdUpdate(BaseOptions& base) {
  auto options = std::make_shared<UpdateOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "update (deployment namespace)/[deployment name]";
  cmd->shortText = "Update the deployment";
  cmd->example = "morloctl update namespace/app\nmorloctl -n kelt-app update gravelo\n";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
