// register: a new application tracking a repository branch.

#include "api/client.h"
#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct RegisterOptions {
  BaseOptions& base;
  std::string Repository;
  std::string Branch;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args& args) {
    auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
    if (ns.empty()) return Decline(cmd, base, "you must specify a namespace to create the application in\n\n");
    if (Branch.empty() || Repository.empty()) return Decline(cmd, base, "you must specify a repository and branch\n\n");
    api::pb::RegisterApplicationRequest request;
    request.set_namespace_(ns);
    request.set_name(name);
    request.set_repository(Repository);
    request.set_branch(Branch);
    if (auto r = base.Api->RegisterApplication(request); !r) return Fail(r.error());
    return {};
  }
};

CommandPtr NewCmdRegister(BaseOptions& base) {
  auto options = std::make_shared<RegisterOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "register (application namespace)/[application name]";
  cmd->shortText = "Register a new application that tracks the provided repository and branch.";
  cmd->example =
      "morloctl -n morlo-app register app -r norvek/0403-opsu/morlo-apps/app\nmorloctl -n brova-app register "
      "gravelo-beta -r norvek/0500-kelmo/0509-Brova/gravelo -b staging\nmorloctl register play-apps/ausr -r "
      "norvek/morlo-play-apps/ausr ";
  cmd->args = cli::ExactArgs(1);
  cmd->Flags().String(&options->Repository, "repo", "r", "", "Which repository to register");
  cmd->Flags().String(&options->Branch, "branch", "b", "master", "Which branch to register");
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {namespaces("/")});
  return cmd;
}

}  // namespace morlo::client
