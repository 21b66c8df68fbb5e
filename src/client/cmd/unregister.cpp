// unregister: removes an application.

#include "api/client.h"
#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct UnregisterOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args& args) {
    auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
    if (ns.empty()) return Decline(cmd, base, "you must specify a namespace to delete the application\n\n");
    api::pb::UnregisterApplicationRequest request;
    request.set_namespace_(ns);
    request.set_name(name);
    if (auto r = base.Api->UnregisterApplication(request); !r) return Fail(r.error());
    return {};
  }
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
