// edit: changes a deployment through a commented YAML file in the user's
// editor. Also the editing pass and the re-edit loop that deploy uses.

#include "client/edit_command.h"

#include "client/commands.h"
#include "client/completions.h"
#include "client/deployments.h"

namespace morlo::client {

namespace pb = api::pb;

EditPass editString(const std::string& text, const EditorSettings& editor, IOStreams io) {
  auto edited = editText(text, editor, io);
  if (!edited) return {Fail(edited.error()), ""};
  return {readEditDocument(*edited), std::move(*edited)};
}

Result<pb::Deployment> edit(const pb::Deployment& d, IOStreams io, const EditorSettings& editor) {
  auto text = editDocument(d);
  if (!text) return Fail(text.error());
  EditPass pass = editString(*text, editor, io);
  while (!pass.deployment) {
    io.out << "Error editing deployment: " << pass.deployment.error().What() << "\n";
    if (pass.text.empty()) return Fail(pass.deployment.error());
    io.out << "Press enter to re-edit changes" << "\n";
    io.out.flush();
    // Any line will do. At the end of input nobody is there to fix the text
    // (a CI job, </dev/null): the loop would run the editor for ever. A line
    // no keyboard gives (</dev/zero) counts as that end.
    auto line = ReadLine(io.in);
    if (!line || !TypedLine(*line)) return Fail(pass.deployment.error());
    std::string last = std::move(pass.text);
    pass = editString(last, editor, io);
  }
  return pass.deployment;
}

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
