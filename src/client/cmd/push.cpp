// push: run by CI to publish one commit's build with the repository's application file.

#include "api/client.h"
#include "platform/files.h"
#include "base/memory.h"
#include "base/utf8.h"
#include "client/commands.h"
#include "resources/documents.h"

namespace morlo::client {

struct PushOptions {
  BaseOptions& base;
  std::string Repository;
  std::string Branch;
  std::string Commit;
  std::string MorloYaml;

  Result<> Init() { return base.Init(); }
  Result<> Run(cli::Command& cmd, const cli::Args&);
};

// An application file is a few kilobytes; the bound keeps a wrong path
// (a disk image, /dev/zero) from filling memory before the parse fails.
constexpr size_t kMaxConfigBytes = 16 << 20;

Result<> PushOptions::Run(cli::Command& cmd, const cli::Args&) {
  if (Branch.empty() || Repository.empty() || Commit.empty() || base.Registry.empty())
    return Decline(cmd, base, "You must specify a repository, branch, commit, and container registry pushed to\n\n");

  // The file's name as errors show it.
  const std::string shown = EscapeControls(MorloYaml);
  // Each stage's input is freed once the next holds what it needs, and
  // handed back to the system at once: a big file would otherwise be held
  // in memory several times over.
  ReturnFreedPagesAtOnce();
  std::string assembled;
  {
    auto tmpl = [&]() -> Result<resources::v1alpha2::ApplicationTemplate> {
      auto text = ReadFile(MorloYaml, kMaxConfigBytes);
      if (!text) return Fail("could not read file " + shown + " \n ", text.error());
      auto read = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(std::move(*text));
      if (!read) return Fail("could not parse config " + shown + " \n ", read.error());
      return read;
    }();
    if (!tmpl) return Fail(tmpl.error());

    tmpl->image = base.Registry + "/" + Repository + ":" + Commit;

    // What is sent is the canonical form, checked to read back as a template.
    auto written = resources::WriteTemplate(*tmpl);
    if (!written) return Fail("could not assemble config " + shown + " \n ", written.error());
    assembled = std::move(*written);
  }
  if (auto back = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(assembled); !back)
    return Fail("could not assemble config " + shown + " \n ", back.error());

  api::pb::PushBranchRequest request;
  request.set_repository(Repository);
  request.set_branch(Branch);
  request.set_commit(Commit);
  request.set_app_template(std::move(assembled));
  if (auto r = base.Api->PushBranch(request); !r) return Fail(r.error());
  return {};
}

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
