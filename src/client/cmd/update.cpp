// update: brings a deployment up to date with its application.

#include "api/client.h"
#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct UpdateOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args& args) {
    auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
    if (ns.empty() || name.empty())
      return Decline(cmd, base, "you must specify the namespace and name of the deployment\n\n");
    api::pb::UpdateDeploymentRequest request;
    request.set_namespace_(ns);
    request.set_name(name);
    if (auto r = base.Api->UpdateDeployment(request); !r) return Fail(r.error());
    return {};
  }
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
