// set-endpoint and get-endpoint: switch and show the endpoint in use.

#include "base/utf8.h"
#include "client/commands.h"
#include "client/completions.h"
#include "client/config.h"

namespace morlo::client {

CommandPtr NewCmdSetEndpoint(BaseOptions& base) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "set-endpoint [endpoint name]";
  cmd->shortText = "Sets current-endpoint";
  cmd->longText = "Sets the current-endpoint in you morloctl file";
  cmd->args = cli::ExactArgs(1);
  cmd->run = [&base](cli::Command&, const cli::Args& args) {
    return CheckErr(SetCurrentEndpoint(args[0], base.io.out, base.env), base.io.err);
  };
  cmd->validArgsFunction = [&base](cli::Command&, const cli::Args& args,
                                   std::string_view) -> Result<cli::Completions> {
    cli::Completions result{{}, cli::kDirectiveNoFileComp};
    if (!args.empty()) return result;
    auto config = base.connect.loadConfig(base.env);
    if (!config) return Fail(config.error());
    // Shown as get-endpoint shows them: the file may come with a cloned repository.
    for (const auto& ep : config->Endpoints) result.candidates.push_back(completion(ep.Name, ep.Domain));
    return result;
  };
  return cmd;
}

CommandPtr NewCmdGetEndpoint(BaseOptions& base) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "get-endpoint";
  cmd->shortText = "Returns the active endpoint";
  cmd->longText = "Prints information about the endpoint that is currently in use";
  cmd->args = cli::NoArgs();
  cmd->run = [&base](cli::Command&, const cli::Args&) {
    auto config = base.connect.loadConfig(base.env);
    if (!config) return CheckErr(Fail(config.error()), base.io.err);
    EndpointConfig ep = config->ActiveEndpoint();
    // The file's text reaches the terminal: its controls are escaped.
    base.io.out << "Name: " << EscapeControls(ep.Name) << "\nDomain: " << EscapeControls(ep.Domain)
                << "\nRegistry: " << EscapeControls(ep.Registry);
    return 0;
  };
  return cmd;
}

}  // namespace morlo::client
