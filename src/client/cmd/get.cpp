// get: lists applications, deployments and namespaces as tables, JSON or YAML.

#include <map>

#include "api/client.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "client/commands.h"
#include "client/completions.h"
#include "client/deployments.h"
#include "printers/documents.h"
#include "printers/printers.h"
#include "resources/documents.h"

namespace morlo::client {

namespace pb = ::norvek::morlo::api;
namespace v1 = resources::v1alpha2;

namespace {

// The word typed as the first argument, to the resource kind.
const std::map<std::string, std::string, std::less<>>& getKeywordMapping() {
  static const std::map<std::string, std::string, std::less<>> mapping = {
      {"application", "application"}, {"applications", "application"}, {"app", "application"},
      {"apps", "application"},        {"deployment", "deployment"},    {"deployments", "deployment"},
      {"deploy", "deployment"},       {"dep", "deployment"},           {"deps", "deployment"},
      {"namespace", "namespace"},     {"namespaces", "namespace"},     {"ns", "namespace"},
  };
  return mapping;
}

// The commit (first 8 characters) and build of an image tagged "<commit>-<build>".
std::pair<std::string, std::string> parseImageName(std::string_view image) {
  auto parts = Split(image, ":");
  if (parts.size() != 2) return {};
  auto tag = Split(parts[1], "-");
  if (tag.size() != 2) return {};
  return {tag[0].substr(0, 8), tag[1]};
}

// What -o asks for: the table of rows, the documents as JSON or YAML, or
// (any other word) the documents' names and ages.
enum class OutputFormat { Table, Json, Yaml, NamesAndAges };

OutputFormat parseOutput(const std::string& word) {
  if (word == "default") return OutputFormat::Table;
  if (word == "json") return OutputFormat::Json;
  if (word == "yaml") return OutputFormat::Yaml;
  return OutputFormat::NamesAndAges;
}

std::string domains(const google::protobuf::RepeatedPtrField<pb::Ingress>& ingresses) {
  std::vector<std::string> entries;
  for (const auto& ingress : ingresses) {
    entries.push_back(ingress.subdomain() + "." + ingress.domain());
    for (const auto& cname : ingress.cnames()) entries.push_back(cname);
  }
  return Join(entries, " ");
}

std::string enumText(int value, const std::string& name) { return name.empty() ? std::to_string(value) : name; }

// The rows, then what is printed: the table for the default output, else
// the documents (one alone, or a list read lazily while printing).
template <class Document, class Reply, class Message>
Result<printers::Object> finish(OutputFormat output, printers::Table table, std::shared_ptr<Reply> reply,
                                google::protobuf::RepeatedPtrField<Message>& messages,
                                resources::k8s::TypeMeta typeMeta) {
  auto items = printers::documentItems<Document>(reply, messages, typeMeta);
  if (output == OutputFormat::Table) {
    // Every document is read even though the table does not show it: a bad one fails the command.
    auto checked = ParallelFor(items.size, [&](size_t i) -> Result<> {
      if (auto r = items.item(i); !r) return Fail(r.error());
      return {};
    });
    if (!checked) return Fail(checked.error());
    return printers::Object(std::move(table));
  }
  if (items.size == 1) {
    auto item = items.item(0);
    if (!item) return Fail(item.error());
    return printers::Object(std::move(*item));
  }
  return printers::Object(std::move(items));
}

}  // namespace

struct GetOptions {
  BaseOptions& base;
  printers::ResourcePrinter ResourcePrinter;
  std::string Output;  // as typed after -o
  OutputFormat format = OutputFormat::Table;  // parsed from Output once

  Result<> Init() {
    format = parseOutput(Output);
    if (format == OutputFormat::Json) ResourcePrinter = printers::NewJSONPrinter();
    else if (format == OutputFormat::Yaml) ResourcePrinter = printers::NewYAMLPrinter();
    else ResourcePrinter = printers::NewTablePrinter(base.env.now);
    return base.Init();
  }

  Result<> Run(cli::Command&, const cli::Args& args) {
    std::string name = args.size() > 1 ? args[1] : "";
    auto kind = getKeywordMapping().find(args[0]);
    if (kind == getKeywordMapping().end()) return Fail("there is no resource type " + EscapeControls(args[0]));
    Result<printers::Object> object = kind->second == "namespace"    ? getNamespaces(name)
                                      : kind->second == "deployment" ? getDeployments(base.Namespace, name)
                                                                     : getApplications(base.Namespace, name);
    if (!object) return Fail(object.error());
    return ResourcePrinter(*object, base.io.out);
  }

  std::string nameCell(const std::string& ns, const std::string& name) const {
    return base.Namespace.empty() ? ns + "/" + name : name;
  }

  Result<printers::Object> getApplications(const std::string& ns, const std::string& name) {
    auto reply = base.Api->ListApplications(applicationsFilter(ns, name));
    if (!reply) return Fail(reply.error());
    auto list = std::make_shared<pb::ApplicationList>(std::move(*reply));
    printers::Table table{{{"Name", "string"},
                           {"Commit", "string"},
                           {"Build", "string"},
                           {"Repository", "string"},
                           {"Branch", "string"},
                           {"Domains", "string"}},
                          {}};
    for (const auto& app : list->applications()) {
      auto [commit, build] = parseImageName(app.image());
      table.rows.push_back(
          {nameCell(app.namespace_(), app.name()), commit, build, app.repository(), app.branch(), domains(app.ingress())});
    }
    return finish<v1::Application>(format, std::move(table), list, *list->mutable_applications(),
                                   {"Application", v1::ApiVersion(base.env)});
  }

  Result<printers::Object> getDeployments(const std::string& ns, const std::string& name) {
    auto reply = base.Api->ListDeployments(deploymentsFilter(ns, name));
    if (!reply) return Fail(reply.error());
    auto list = std::make_shared<pb::DeploymentList>(std::move(*reply));
    printers::Table table{{{"Name", "string"},
                           {"Commit", "string"},
                           {"Build", "string"},
                           {"Application", "string"},
                           {"Domains", "string"},
                           {"Update Strategy", "string"}},
                          {}};
    for (const auto& d : list->deployments()) {
      auto [commit, build] = parseImageName(d.image());
      table.rows.push_back({nameCell(d.namespace_(), d.name()), commit, build, d.app_namespace() + "/" + d.app_name(),
                            domains(d.ingress()),
                            enumText(d.update_strategy(), pb::UpdateStrategy_Name(d.update_strategy()))});
    }
    return finish<v1::Deployment>(format, std::move(table), list, *list->mutable_deployments(),
                                  {"Deployment", v1::ApiVersion(base.env)});
  }

  Result<printers::Object> getNamespaces(const std::string& name) {
    auto reply = base.Api->ListNamespaces(namespacesFilter(name));
    if (!reply) return Fail(reply.error());
    auto list = std::make_shared<pb::NamespaceList>(std::move(*reply));
    printers::Table table{
        {{"name", "string"}, {"orgid", "integer"}, {"gitlab", "string"}, {"level", "string"}}, {}};
    for (const auto& ns : list->namespaces())
      table.rows.push_back({ns.name(), ns.org_id(), ns.gitlab_group(), ns.level()});
    return finish<resources::k8s::Namespace>(format, std::move(table), list, *list->mutable_namespaces(),
                                             {"Namespace", "v1"});
  }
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
  cmd->validArgsFunction = [options](cli::Command&, const cli::Args& args,
                                     std::string_view toComplete) -> Result<cli::Completions> {
    cli::Completions result{{}, cli::kDirectiveNoFileComp};
    if (args.empty()) {
      result.candidates = {"application", "deployment", "namespace"};
      // Keywords that the typed word begins with (deploy offers dep and deploy; d offers none).
      for (const auto& [word, kind] : getKeywordMapping())
        if (toComplete.starts_with(word)) result.candidates.push_back(completion(word, kind));
      return result;
    }
    auto kind = getKeywordMapping().find(args[0]);
    if (args.size() != 1 || kind == getKeywordMapping().end()) return result;
    if (auto r = options->Init(); !r) return Fail(r.error());
    if (kind->second == "application") return getAppCompletion(options->base);
    if (kind->second == "deployment") return getDeployCompletion(options->base);
    return getNamespaceCompletion(options->base, "");
  };
  return cmd;
}

}  // namespace morlo::client
