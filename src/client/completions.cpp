#include "client/completions.h"

#include "api/client.h"
#include "base/utf8.h"

namespace morlo::client {

namespace {

// Names come from the platform, which accepts any text: shown to the shell
// as the table shows them, so that they can neither drive the terminal nor
// bring a tab or line feed that would split the protocol's lines.
std::string candidate(std::string_view name) { return EscapeLine(name); }

// An error in place of the candidates: its first line, escaped likewise.
std::string errorCandidate(const Error& e) {
  std::string_view text = e.What();
  return EscapeControls(text.substr(0, text.find('\n')));
}

}  // namespace

std::string completion(std::string_view c, std::string_view annotation) {
  std::string s = candidate(c);
  s += '\t';
  s += EscapeLine(annotation);
  return s;
}

cli::Completions getAppCompletion(BaseOptions& base) {
  auto list = base.Api->ListApplications({});
  if (!list) return {{errorCandidate(list.error())}, cli::kDirectiveError};
  cli::Completions result;
  // Short names for the --namespace in use first, then every application by its full name.
  for (const auto& app : list->applications())
    if (app.namespace_() == base.Namespace)
      result.candidates.push_back(completion(app.name(), app.repository() + " " + app.branch()));
  for (const auto& app : list->applications()) result.candidates.push_back(candidate(app.namespace_() + "/" + app.name()));
  return result;
}

cli::Completions getDeployCompletion(BaseOptions& base) {
  auto list = base.Api->ListDeployments({});
  if (!list) return {{errorCandidate(list.error())}, cli::kDirectiveNoFileComp};
  cli::Completions result{{}, cli::kDirectiveNoFileComp};
  for (const auto& d : list->deployments())
    if (d.namespace_() == base.Namespace)
      result.candidates.push_back(completion(d.name(), d.app_namespace() + "/" + d.app_name()));
  for (const auto& d : list->deployments())
    result.candidates.push_back(completion(d.namespace_() + "/" + d.name(), d.app_namespace() + "/" + d.app_name()));
  return result;
}

cli::Completions getNamespaceCompletion(BaseOptions& base, std::string_view suffix) {
  auto list = base.Api->ListNamespaces({});
  if (!list) return {{}, cli::kDirectiveError};
  cli::Completions result;
  for (const auto& ns : list->namespaces()) {
    std::string value = ns.name() + std::string(suffix);
    // A namespace without a GitLab group is offered by its name alone.
    result.candidates.push_back(ns.gitlab_group().empty() ? candidate(value) : completion(value, ns.gitlab_group()));
  }
  return result;
}

ArgCandidates namespaces(std::string suffix) {
  return [suffix](BaseOptions& base) { return getNamespaceCompletion(base, suffix); };
}

cli::CompletionFunc apiArgsCompletion(BaseOptions& base, std::function<Result<>()> init,
                                      std::vector<ArgCandidates> positions) {
  return [&base, init, positions](cli::Command&, const cli::Args& args,
                                  std::string_view) -> Result<cli::Completions> {
    if (args.size() >= positions.size()) return cli::Completions{{}, cli::kDirectiveNoFileComp};
    if (auto r = init(); !r) return Fail(r.error());
    return positions[args.size()](base);
  };
}

}  // namespace morlo::client
