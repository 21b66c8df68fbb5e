// edit: changes a deployment through a commented YAML file in the user's
// editor.

#include "editor/editor.h"

#include "client/commands.h"
#include "client/completions.h"
#include "client/deployments.h"

namespace morlo::client {

namespace pb = api::pb;


struct EditOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }

  Result<> Run(cli::Command&, const cli::Args& args) {
    auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
    auto current = findOneDeployment(*base.Api, ns, name, "couldn't find deployment");
    if (!current) return Fail(current.error());
    auto edited = edit(*current, base.io, EditorSettings::From(base.env));
    if (!edited) return Fail(edited.error());
    if (auto r = base.Api->InstantiateDeployment(instantiateRequest(*edited, current->namespace_(), current->name())); !r)
      return Fail(r.error());
    return {};
  }
};

CommandPtr NewCmdEdit(BaseOptions& base) {
  auto options = std::make_shared<EditOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit [deployment namespace]/(deployment name)";
  cmd->shortText = "Edit an existing deployment";
  cmd->example = "morloctl edit brova-prod/gravelo\nmorloctl -n kelt-prod edit static";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
