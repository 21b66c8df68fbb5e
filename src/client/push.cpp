// push: run by CI to publish one commit's build with the repository's application file.

#include "client/commands.h"

namespace morlo::client {

struct PushOptions {
  BaseOptions& base;
  std::string Repository;
  std::string Branch;
  std::string Commit;
  std::string MorloYaml;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdPush(BaseOptions& base) {
  auto options = std::make_shared<PushOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "push";
  cmd->shortText =
      "DONE BY CI. Update all applications tracking the specified repo and branch with the provided morlo.yml";
  cmd->example =
      "morloctl --container-registry registry.morlo.example/morlo-ci push -r norvek/0500-kelmo/0509-Brova/gravelo -b "
      "staging -c $CI_COMMIT_SHA -f ./morlo.yaml";
  cmd->args = cli::NoArgs();
  cmd->Flags().String(&options->Repository, "repo", "r", "", "Which repository to push");
  cmd->Flags().String(&options->Branch, "branch", "b", "master", "Which branch to push");
  cmd->Flags().String(&options->Commit, "commit", "c", "", "Which commit to push");
  cmd->Flags().String(&options->MorloYaml, "file", "f", "", "that contains the configuration to apply");
  cmd->Flags().String(&base.Registry, "container-registry", "", "", "Container registry the image was pushed to");
  (void)cmd->MarkFlagRequired("file");
  cmd->run = RunWrapper(options);
  return cmd;
}

}  // namespace morlo::client
