// get: lists applications, deployments and namespaces as tables, JSON or YAML.

#include "client/commands.h"

namespace morlo::client {

struct GetOptions {
  BaseOptions& base;
  std::string Output;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command&, const cli::Args&) { return NotImplemented(); }
};

CommandPtr NewCmdGet(BaseOptions& base) {
  auto options = std::make_shared<GetOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "get [resource type] (resource name)";
  cmd->shortText = "Display one or many resources";
  cmd->example =
      "morloctl get deployment\nmorloctl get app static\nmorloctl -n norvek-app get application \nmorloctl get deploy "
      "pellam -o yaml";
  cmd->args = cli::RangeArgs(1, 2);
  cmd->Flags().String(&options->Output, "output", "o", "default", "Output format. One of: json|yaml|default");
  cmd->run = RunWrapper(options);
  return cmd;
}

}  // namespace morlo::client
