// release: copies an application into one that tracks no branch.

#include "api/client.h"
#include "client/commands.h"
#include "client/completions.h"

namespace morlo::client {

struct ReleaseOptions {
  BaseOptions& base;
  bool Instantiable = false;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args& args) {
    auto [srcNamespace, srcName] = ParseNamespacedName(args[0], base.Namespace);
    if (srcNamespace.empty() || srcName.empty())
      return Decline(cmd, base, "you must specify the namespace and name of the application\n\n");
    auto [dstNamespace, dstName] = ParseNamespacedName(args[1], base.Namespace);
    if (dstNamespace.empty() || dstName.empty())
      return Decline(cmd, base, "you must specify the namespace and name of the release\n\n");
    api::pb::ReleaseApplicationRequest request;
    request.set_src_namespace(srcNamespace);
    request.set_src_name(srcName);
    request.set_dst_namespace(dstNamespace);
    request.set_dst_name(dstName);
    request.set_instantiable(Instantiable);
    if (auto r = base.Api->ReleaseApplication(request); !r) return Fail(r.error());
    return {};
  }
};

CommandPtr NewCmdRelease(BaseOptions& base) {
  auto options = std::make_shared<ReleaseOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "release (application namespace)/[application name] (release namespace)/[release name]";
  cmd->shortText = "Promote an application to a stable release";
  cmd->longText =
      "Promote an application to a stable release\n\nDuplicates the provide application into a new non branch "
      "tracking application";
  cmd->example = "morloctl -n morlo-app release app app-v1 -i\nmorloctl release brova-app/gravelo-beta kelt-app/gravelo\n";
  cmd->args = cli::ExactArgs(2);
  cmd->Flags().Bool(&options->Instantiable, "instantiable", "i", false,
                    "whether the release can be instantiated to production");
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getAppCompletion, namespaces("/")});
  return cmd;
}

}  // namespace morlo::client
