// deploy: instantiates an application as a deployment.

#include <regex>

#include "platform/files.h"
#include "base/utf8.h"
#include "client/commands.h"
#include "client/completions.h"
#include "client/deployments.h"
#include "editor/editor.h"
#include "client/strategy.h"
#include "resources/documents.h"

namespace morlo::client {
namespace {

namespace pb = api::pb;

constexpr size_t kMaxNameLength = 254;
// Far above any real template; an endless file such as /dev/zero fails.
constexpr size_t kMaxPatchBytes = 16 << 20;

// A DNS subdomain: dot-separated labels of lower-case letters, digits and
// hyphens, each beginning and ending with a letter or digit.
bool isSubdomain(const std::string& name) {
  static const std::regex kSubdomain("^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$");
  return std::regex_match(name, kSubdomain);
}

Result<pb::UpdateStrategy> strategyOf(std::string_view text) {
  if (auto strategy = StrategyOf(text)) return *strategy;
  return Fail("invalid update strategy");
}

}  // namespace

struct DeployOptions {
  BaseOptions& base;
  std::string UpdateStrategy;
  bool Interactive = true;
  std::string PatchFile;

  Result<> Init() { return base.Init(); }

  Result<> Run(cli::Command& cmd, const cli::Args& args) {
    auto [appNs, appName] = ParseNamespacedName(args[0], base.Namespace);
    if (appNs.empty() || appName.empty())
      return Decline(cmd, base, "you must specify the namespace and name of the application\n\n");
    auto [ns, name] = ParseNamespacedName(args[1], base.Namespace);
    if (ns.empty() || name.empty())
      return Decline(cmd, base, "you must specify the namespace and name of the deployment\n\n");

    std::string patch;
    if (!PatchFile.empty()) {
      auto data = ReadFile(PatchFile, kMaxPatchBytes);
      if (!data) return Fail("could not read file " + EscapeControls(PatchFile) + " \n ", data.error());
      patch = std::move(*data);
    }
    // Checked only: the bytes go out as they are.
    if (auto t = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(patch); !t)
      return Fail("could not parse patch " + EscapeControls(PatchFile) + " \n ", t.error());

    auto app = findOneApplication(*base.Api, appNs, appName, "couldn't find referenced application");
    if (!app) return Fail(app.error());

    if (name.size() > kMaxNameLength) return Fail("deployment name too long.");
    if (!isSubdomain(name))
      return Fail(
          "deployment name is not a legal subdomain: regex used for validation is: "
          "^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$");

    auto nsFound = base.Api->ListNamespaces(namespacesFilter(ns));
    if (!nsFound) return Fail(nsFound.error());
    if (nsFound->namespaces_size() == 0) return Fail("couldn't find namespace");

    auto strategy = strategyOf(UpdateStrategy);
    if (!strategy) return Fail(strategy.error());

    pb::Deployment d;
    d.set_namespace_(ns);
    d.set_name(name);
    d.set_app_namespace(appNs);
    d.set_app_name(appName);
    d.set_app_patch(patch);
    d.set_update_strategy(*strategy);
    if (Interactive) {
      *d.mutable_env() = app->env();
      *d.mutable_ingress() = app->ingress();
      auto edited = edit(d, base.io, EditorSettings::From(base.env));
      if (!edited) return Fail(edited.error());
      d = std::move(*edited);
    }

    if (auto r = base.Api->InstantiateDeployment(instantiateRequest(d, ns, name)); !r) return Fail(r.error());
    return {};
  }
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
    return Result<cli::Completions>(cli::Completions{StrategyWords(), cli::kDirectiveDefault});
  });
  (void)cmd->RegisterFlagCompletion("patch", [](cli::Command&, const cli::Args&, std::string_view) {
    return Result<cli::Completions>(cli::Completions{{"yaml", "yml"}, cli::kDirectiveFilterFileExt});
  });
  return cmd;
}

}  // namespace morlo::client
