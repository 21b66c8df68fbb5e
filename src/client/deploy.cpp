// deploy: instantiates an application as a deployment.

#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct DeployOptions {
  BaseOptions& base;
  std::string UpdateStrategy;
  bool Interactive = true;
  std::string PatchFile;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdDeploy(BaseOptions& base) {
  auto options = std::make_shared<DeployOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "deploy (application namespace)/[application name] (deployment namespace)/[deployment name]";
  cmd->aliases = {"instantiate"};
  cmd->shortText = "Deploy an application";
  cmd->example = "morloctl deploy morlo-app/app-v1 morlo-prod/app\nmorloctl -n kelt-app deploy gravelo kelt-staging/gravelo\n";
  cmd->args = cli::ExactArgs(2);
  cmd->Flags().String(&options->UpdateStrategy, "update", "u", "",
                      "The update strategy. One of 'Auto' 'Stable' or 'Manual'. default is 'Stable'");
  cmd->Flags().Bool(&options->Interactive, "interactive", "i", true,
                    "Whether to open an editor to set details of the deployment");
  cmd->Flags().String(&options->PatchFile, "patch", "p", "", "file with patch to apply");
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getAppCompletion, namespaces("/")});
  (void)cmd->RegisterFlagCompletion("update", [](cli::Command&, const cli::Args&, std::string_view) {
    return Result<cli::Completions>(cli::Completions{{"Auto", "Stable", "Manual"}, cli::kDirectiveDefault});
  });
  (void)cmd->RegisterFlagCompletion("patch", [](cli::Command&, const cli::Args&, std::string_view) {
    return Result<cli::Completions>(cli::Completions{{"yaml", "yml"}, cli::kDirectiveFilterFileExt});
  });
  return cmd;
}

}  // namespace morlo::client
