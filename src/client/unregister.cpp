// unregister: removes an application.

#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct UnregisterOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdUnregister(BaseOptions& base) {
  auto options = std::make_shared<UnregisterOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "unregister (application namespace)/[application name]";
  cmd->shortText = "Unregister an existing application.";
  cmd->example =
      "morloctl -n morlo-app unregister app\nmorloctl -n brova-app unregister gravelo-beta\nmorloctl unregister "
      "play-apps/ausr";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getAppCompletion});
  return cmd;
}

}  // namespace morlo::client
