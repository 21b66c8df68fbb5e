// The edit document: writing a deployment as five commented YAML documents
// and reading the edited text back by position.

#include <utility>

#include "record/record.h"
#include "base/strings.h"
#include "editor/editor.h"
#include "client/strategy.h"
#include "resources/documents.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace morlo::client {
namespace {

// The records of the first four documents. Every field is text as written.
struct AppRef {
  std::string name;
  std::string namespace_;
};

struct editOptions {
  AppRef application;
  std::string updatestrategy;
};

struct EditSecret {
  std::string name;
  std::string key;
  std::string value;
};

struct EditSecrets {
  std::vector<EditSecret> secrets;
};

struct EditEnv {
  std::string name;
  std::string value;
};

struct EditEnvs {
  std::vector<EditEnv> env;
};

struct EditIng {
  std::string name;
  std::string subdomain;
  std::vector<std::string> cnames;
};

struct EditIngresses {
  std::vector<EditIng> http;
  std::vector<EditIng> grpc;
  std::vector<EditIng> grpcweb;
};

}  // namespace
}  // namespace morlo::client

MORLO_RECORD(morlo::client::AppRef, "appRef", Field{"name", &T::name}, Field{"namespace", &T::namespace_});
MORLO_RECORD(morlo::client::editOptions, "editOptions", Field{"application", &T::application},
             Field{"updatestrategy", &T::updatestrategy});
MORLO_RECORD(morlo::client::EditSecret, "editSecret", Field{"name", &T::name}, Field{"key", &T::key},
             Field{"value", &T::value});
MORLO_RECORD(morlo::client::EditSecrets, "editSecrets", Field{"secrets", &T::secrets});
MORLO_RECORD(morlo::client::EditEnv, "editEnv", Field{"name", &T::name}, Field{"value", &T::value});
MORLO_RECORD(morlo::client::EditEnvs, "editEnvs", Field{"env", &T::env});
MORLO_RECORD(morlo::client::EditIng, "editIng", Field{"name", &T::name}, Field{"subdomain", &T::subdomain},
             Field{"cnames", &T::cnames});
MORLO_RECORD(morlo::client::EditIngresses, "editIngresses", Field{"http", &T::http, Omit::Empty},
             Field{"grpc", &T::grpc, Omit::Empty}, Field{"grpcweb", &T::grpcweb, Omit::Empty});

namespace morlo::client {
namespace {

namespace pb = api::pb;
using Json = nlohmann::ordered_json;
using resources::v1alpha2::ApplicationTemplate;

constexpr std::string_view kIntroComment =
    "# Please edit the objects below. Lines beginning with a '#' will be ignored,\n"
    "# and an empty file will abort the edit.\n"
    "#\n";
constexpr std::string_view kOptComment =
    "# Options \n"
    "# What application to instantiate and how\n"
    "#\n"
    "---\n";
constexpr std::string_view kSecretComment =
    "\n"
    "# Secrets \n"
    "# You can overwrite the secrets of the deployment\n"
    "# When deploying empty secrets might be overwritten. See documentation or the corresponding morlo.yaml\n"
    "#\n"
    "# Example: - name:  SECRET      # The name of the mounted environment variable\n"
    "#            key:   test        # The key used for the k8s secret. Needs to be unique\n"
    "#            value: secretvalue # The actual value that you want to inject\n"
    "# Note: When removing an added secret, you also make sure it is not present in the generic patch\n"
    "#\n";
constexpr std::string_view kEnvComment =
    "\n"
    "# Environment Variable \n"
    "# You can overwrite the environment variable of the deployment\n"
    "# See documentation or the corresponding morlo.yaml\n"
    "#\n"
    "# Example: - name:  TEST        # The name of the mounted environment variable\n"
    "#            value: bar         # The actual value that you want to inject\n"
    "# Note: When removing an added Environment Variable, you also make sure it is not present in the generic patch\n"
    "#\n";
constexpr std::string_view kIngComment =
    "\n"
    "# Ingress \n"
    "# Allows us to edit the subdomain and cnames of existing ingresses. \n"
    "# Adding new ingresses has do be done via the generic patch\n"
    "#\n";
constexpr std::string_view kPatchComment =
    "\n"
    "# Patch \n"
    "# The generic patch. Allow you to make nearly arbitrary changes to the application template\n"
    "#\n"
    "---\n";

// The four records are written field by field, in their own order.
template <class T>
std::string writeRecord(const T& record) {
  return yaml::WriteRecord(record, false);
}

// Text from the file as a message shows it: control characters escaped.
std::string visible(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      std::string quoted = Quote(s);
      return quoted.substr(1, quoted.size() - 2);
    }
  }
  return std::string(s);
}

// The YAML reader's messages may quote pieces of the document (an anchor's
// name, a key, a value). The edit file holds secrets, so those pieces are cut.
Error withoutDocumentText(const Error& e) {
  static const std::pair<std::string_view, std::string_view> kCuts[] = {
      {"unknown anchor '", "unknown anchor"}, {"invalid map key: ", "invalid map key"}, {", key: ", ""}, {" `", ""}};
  std::string text = e.What();
  for (const auto& [marker, keep] : kCuts)
    if (size_t at = text.find(marker); at != std::string::npos) text = text.substr(0, at) + std::string(keep);
  return Error(std::move(text));
}

}  // namespace

Result<std::string> editDocument(const pb::Deployment& d) {
  auto tmpl = resources::ReadDocument<ApplicationTemplate>(d.app_patch());
  if (!tmpl) return Fail(tmpl.error());
  auto patch = resources::WriteTemplate(*tmpl);
  if (!patch) return Fail(patch.error());

  editOptions options{{d.app_name(), d.app_namespace()}, std::string(StrategyWord(d))};
  EditSecrets secrets;
  EditEnvs env;
  for (const auto& v : d.env()) {
    if (v.type() == pb::EnvVar::SECRET) secrets.secrets.push_back({v.name(), v.key(), v.value()});
    else if (v.type() == pb::EnvVar::PLAIN) env.env.push_back({v.name(), v.value()});
  }
  EditIngresses ingresses;
  for (const auto& ing : d.ingress()) {
    EditIng entry{ing.name(), ing.subdomain(), {ing.cnames().begin(), ing.cnames().end()}};
    switch (ing.type()) {
      case pb::Ingress::HTTP: ingresses.http.push_back(std::move(entry)); break;
      case pb::Ingress::GRPC: ingresses.grpc.push_back(std::move(entry)); break;
      case pb::Ingress::GRPCWEB: ingresses.grpcweb.push_back(std::move(entry)); break;
      default: break;
    }
  }
  bool noIngress = ingresses.http.empty() && ingresses.grpc.empty() && ingresses.grpcweb.empty();

  std::string out;
  out += kIntroComment;
  out += kOptComment;
  out += writeRecord(options);
  out += kSecretComment;
  out += "---\n";
  out += writeRecord(secrets);
  out += kEnvComment;
  out += "---\n";
  out += writeRecord(env);
  out += kIngComment;
  // An empty mapping stands on the document's start line.
  out += noIngress ? "--- " : "---\n";
  out += writeRecord(ingresses);
  out += kPatchComment;
  out += *patch;
  return out;
}

namespace {

// Reading the four records: keys match exactly, unknown keys are ignored,
// every scalar has kept its text as written (null stands for an empty
// value). A problem names its place, never a value from the file.

std::string_view kindOf(std::string_view jsonType) {
  if (jsonType == "object") return "a mapping";
  if (jsonType == "array") return "a list";
  return "a text";
}

// "secrets[0].name: expected a text, found a list".
Error sectionProblem(const std::vector<record::Problem>& problems) {
  const record::Problem& p = problems.front();
  if (p.error) return *p.error;
  std::string where = record::PathText(p.path, record::PathForm::Places);
  if (where.empty()) where = "document";
  std::string_view want = p.wantRecord ? "a mapping" : p.want == "array" ? "a list" : "a text";
  return Error(where + ": expected " + std::string(want) + ", found " + std::string(kindOf(p.got)));
}

const record::Rules<Json> kSectionRules{.exactKeys = true, .report = sectionProblem};

template <class T>
Result<T> readSection(const Json& j, std::string_view name) {
  T out;
  if (auto r = record::DecodeInto(j, out, kSectionRules); !r)
    return Fail("error reading the " + std::string(name) + " document: " + r.error().What());
  return out;
}

Result<void> readOptions(const Json& j, pb::Deployment& out) {
  auto options = readSection<editOptions>(j, "options");
  if (!options) return Fail(options.error());
  out.set_app_name(options->application.name);
  out.set_app_namespace(options->application.namespace_);
  auto strategy = StrategyOf(options->updatestrategy);
  if (!strategy) return Fail("invalid update strategy: " + visible(options->updatestrategy));
  out.set_update_strategy(*strategy);
  return {};
}

Result<void> readSecrets(const Json& j, pb::Deployment& out) {
  auto secrets = readSection<EditSecrets>(j, "secrets");
  if (!secrets) return Fail(secrets.error());
  for (const EditSecret& secret : secrets->secrets) {
    auto* v = out.add_env();
    v->set_name(secret.name);
    v->set_value(secret.value);
    v->set_key(secret.key);
    v->set_type(pb::EnvVar::SECRET);
  }
  return {};
}

Result<void> readEnv(const Json& j, pb::Deployment& out) {
  auto env = readSection<EditEnvs>(j, "environment");
  if (!env) return Fail(env.error());
  for (const EditEnv& e : env->env) {
    auto* v = out.add_env();
    v->set_name(e.name);
    v->set_value(e.value);
    v->set_type(pb::EnvVar::PLAIN);
  }
  return {};
}

Result<void> readIngresses(const Json& j, pb::Deployment& out) {
  auto ingresses = readSection<EditIngresses>(j, "ingress");
  if (!ingresses) return Fail(ingresses.error());
  const std::pair<const std::vector<EditIng>*, pb::Ingress::IngressType> kLists[] = {
      {&ingresses->http, pb::Ingress::HTTP}, {&ingresses->grpc, pb::Ingress::GRPC},
      {&ingresses->grpcweb, pb::Ingress::GRPCWEB}};
  for (const auto& [list, type] : kLists) {
    for (const EditIng& entry : *list) {
      auto* ing = out.add_ingress();
      ing->set_name(entry.name);
      ing->set_subdomain(entry.subdomain);
      ing->set_type(type);
      for (const std::string& cname : entry.cnames) ing->add_cnames(cname);
    }
  }
  return {};
}

// The fifth document, read with the usual typing of YAML scalars, as the
// template patch in its canonical form. No fifth document, or an empty one,
// is the empty template.
Result<std::string> readPatch(std::string_view text) {
  // Documents after the fifth are ignored, so they are not even parsed.
  auto docs = yaml::ToJsonStream(text, yaml::ReadOptions{.max_documents = 5});
  if (!docs) return Fail(withoutDocumentText(docs.error()));
  Json patch = docs->size() >= 5 ? std::move((*docs)[4]) : Json::object();
  if (patch.is_null()) patch = Json::object();
  if (!patch.is_object())
    return Fail("error reading the patch document: document: expected a mapping, found " +
                std::string(kindOf(jsontext::TypeName(patch))));
  auto tmpl = resources::DecodeDocument<ApplicationTemplate>(patch);
  if (!tmpl) return Fail(withoutDocumentText(tmpl.error()));
  return resources::WriteTemplate(*tmpl);
}

}  // namespace

Result<pb::Deployment> readEditDocument(std::string_view text) {
  using Reader = Result<void> (*)(const Json&, pb::Deployment&);
  static const Reader kReaders[] = {readOptions, readSecrets, readEnv, readIngresses};
  auto docs = yaml::ToJsonStream(text, yaml::ReadOptions{.raw_scalars = true, .max_documents = std::size(kReaders)});
  if (!docs) return Fail(withoutDocumentText(docs.error()));
  pb::Deployment out;
  for (size_t i = 0; i < std::size(kReaders); ++i) {
    // A missing document ends the input early, as an empty file does.
    if (i >= docs->size()) return Fail("EOF");
    if (auto r = kReaders[i]((*docs)[i], out); !r) return Fail(r.error());
  }
  auto patch = readPatch(text);
  if (!patch) return Fail(patch.error());
  out.set_app_patch(*patch);
  return out;
}

}  // namespace morlo::client
