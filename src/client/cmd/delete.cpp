// delete: removes a deployment after a typed confirmation.

#include "api/client.h"
#include "base/utf8.h"
#include "client/commands.h"
#include "client/completions.h"
#include "client/deployments.h"

namespace morlo::client {

struct DeleteOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args& args);
};

Result<> DeleteOptions::Run(cli::Command&, const cli::Args& args) {
  auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
  std::string full = ns + "/" + name;
  // What the user typed is shown with its controls escaped, and must be typed again as it was.
  std::string shown = EscapeControls(full);

  if (auto found = findOneDeployment(*base.Api, ns, name, "deployment \"" + shown + "\" not found"); !found)
    return Fail(found.error());

  base.io.out << "This action cannot be undone. This will permanently delete the " << shown
              << " deployment along with all of its associated resources.\n"
              << "Please type " << shown << " to confirm.\n\n";
  base.io.out.flush();

  // Input that ends before Enter is a change of mind, not an error.
  auto typed = ReadLine(base.io.in);
  if (!typed) return {};
  if (*typed != full) return Fail("input did not match expected string");

  api::pb::DeleteDeploymentRequest request;
  request.set_namespace_(ns);
  request.set_name(name);
  if (auto r = base.Api->DeleteDeployment(request); !r) return Fail(r.error());
  return {};
}

CommandPtr NewCmdDelete(BaseOptions& base) {
  auto options = std::make_shared<DeleteOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "delete (deployment namespace)/[deployment name]";
  cmd->shortText = "Delete an existing deployment";
  cmd->example = "morloctl delete brova-prod/gravelo\nmorloctl -n kelt-prod delete static";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
