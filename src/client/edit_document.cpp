// The edit document: writing a deployment as five commented YAML documents
// and reading the edited text back by position.

#include <initializer_list>
#include <utility>

#include "base/strings.h"
#include "client/edit.h"
#include "resources/documents.h"
#include "yaml/yaml.h"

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
std::string writeRecord(const Json& record) { return yaml::Write(record, yaml::WriteOptions{.keep_key_order = true}); }

std::string strategyText(const pb::Deployment& d) {
  switch (d.update_strategy()) {
    case pb::ABSENT: return d.auto_update() ? "Auto" : "Manual";
    case pb::AUTO: return "Auto";
    case pb::STABLE: return "Stable";
    case pb::MANUAL: return "Manual";
    default: return "";
  }
}

Json textList(const google::protobuf::RepeatedPtrField<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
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

  Json options = Json::object();
  options["application"] = Json::object();
  options["application"]["name"] = d.app_name();
  options["application"]["namespace"] = d.app_namespace();
  options["updatestrategy"] = strategyText(d);

  Json secrets = Json::array(), env = Json::array();
  for (const auto& v : d.env()) {
    Json entry = Json::object();
    entry["name"] = v.name();
    if (v.type() == pb::EnvVar::SECRET) {
      entry["key"] = v.key();
      entry["value"] = v.value();
      secrets.push_back(std::move(entry));
    } else if (v.type() == pb::EnvVar::PLAIN) {
      entry["value"] = v.value();
      env.push_back(std::move(entry));
    }
  }

  Json http = Json::array(), grpc = Json::array(), grpcweb = Json::array();
  for (const auto& ing : d.ingress()) {
    Json entry = Json::object();
    entry["name"] = ing.name();
    entry["subdomain"] = ing.subdomain();
    entry["cnames"] = textList(ing.cnames());
    switch (ing.type()) {
      case pb::Ingress::HTTP: http.push_back(std::move(entry)); break;
      case pb::Ingress::GRPC: grpc.push_back(std::move(entry)); break;
      case pb::Ingress::GRPCWEB: grpcweb.push_back(std::move(entry)); break;
      default: break;
    }
  }
  Json ingresses = Json::object();
  if (!http.empty()) ingresses["http"] = std::move(http);
  if (!grpc.empty()) ingresses["grpc"] = std::move(grpc);
  if (!grpcweb.empty()) ingresses["grpcweb"] = std::move(grpcweb);

  std::string out;
  out += kIntroComment;
  out += kOptComment;
  out += writeRecord(options);
  out += kSecretComment;
  out += "---\n";
  out += writeRecord(Json{{"secrets", std::move(secrets)}});
  out += kEnvComment;
  out += "---\n";
  out += writeRecord(Json{{"env", std::move(env)}});
  out += kIngComment;
  // An empty mapping stands on the document's start line.
  out += ingresses.empty() ? "--- " : "---\n";
  out += writeRecord(ingresses);
  out += kPatchComment;
  out += *patch;
  return out;
}

namespace {

// Reading the four records. Keys match exactly; unknown keys are ignored;
// every scalar has kept its text as written (null stands for an empty value).

std::string kindOf(const Json& j) {
  if (j.is_object()) return "a mapping";
  if (j.is_array()) return "a list";
  return "a text";
}

struct Doc {
  std::string_view name;  // "secrets"
  Error wrong(const std::string& path, std::string_view want, const Json& got) const {
    return Error("error reading the " + std::string(name) + " document: " + path + ": expected " +
                 std::string(want) + ", found " + kindOf(got));
  }
};

// The member `key` of a mapping (or of null, which has none).
const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

Result<std::string> text(const Doc& doc, const Json& map, std::string_view key, const std::string& path) {
  const Json* v = member(map, key);
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return Fail(doc.wrong(path + std::string(key), "a text", *v));
  return v->get<std::string>();
}

Result<const Json*> mapping(const Doc& doc, const Json& j, const std::string& path) {
  if (!j.is_null() && !j.is_object()) return Fail(doc.wrong(path.empty() ? "document" : path, "a mapping", j));
  return &j;
}

// The items of list `key`; a missing or empty value has none.
Result<std::vector<const Json*>> items(const Doc& doc, const Json& map, std::string_view key,
                                       const std::string& path) {
  std::vector<const Json*> out;
  const Json* v = member(map, key);
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return Fail(doc.wrong(path + std::string(key), "a list", *v));
  for (const Json& item : *v) out.push_back(&item);
  return out;
}

std::string at(std::string_view key, size_t i) { return std::string(key) + "[" + std::to_string(i) + "]"; }

#define TRY(var, expr)                                 \
  auto var##_r = (expr);                               \
  if (!var##_r) return Fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

Result<void> readOptions(const Json& j, pb::Deployment& out) {
  Doc doc{"options"};
  TRY(root, mapping(doc, j, ""));
  const Json* app = member(*root, "application");
  if (app) {
    TRY(a, mapping(doc, *app, "application"));
    TRY(name, text(doc, *a, "name", "application."));
    TRY(ns, text(doc, *a, "namespace", "application."));
    out.set_app_name(name);
    out.set_app_namespace(ns);
  }
  TRY(strategy, text(doc, *root, "updatestrategy", ""));
  static const std::pair<std::string_view, pb::UpdateStrategy> kStrategies[] = {
      {"Auto", pb::AUTO}, {"Manual", pb::MANUAL}, {"Stable", pb::STABLE}};
  for (const auto& [word, value] : kStrategies)
    if (strategy == word) {
      out.set_update_strategy(value);
      return {};
    }
  return Fail("invalid update strategy: " + visible(strategy));
}

Result<void> readSecrets(const Json& j, pb::Deployment& out) {
  Doc doc{"secrets"};
  TRY(root, mapping(doc, j, ""));
  TRY(list, items(doc, *root, "secrets", ""));
  for (size_t i = 0; i < list.size(); ++i) {
    std::string path = at("secrets", i);
    TRY(entry, mapping(doc, *list[i], path));
    path += ".";
    TRY(name, text(doc, *entry, "name", path));
    TRY(key, text(doc, *entry, "key", path));
    TRY(value, text(doc, *entry, "value", path));
    auto* v = out.add_env();
    v->set_name(name);
    v->set_value(value);
    v->set_key(key);
    v->set_type(pb::EnvVar::SECRET);
  }
  return {};
}

Result<void> readEnv(const Json& j, pb::Deployment& out) {
  Doc doc{"environment"};
  TRY(root, mapping(doc, j, ""));
  TRY(list, items(doc, *root, "env", ""));
  for (size_t i = 0; i < list.size(); ++i) {
    std::string path = at("env", i);
    TRY(entry, mapping(doc, *list[i], path));
    path += ".";
    TRY(name, text(doc, *entry, "name", path));
    TRY(value, text(doc, *entry, "value", path));
    auto* v = out.add_env();
    v->set_name(name);
    v->set_value(value);
    v->set_type(pb::EnvVar::PLAIN);
  }
  return {};
}

Result<void> readIngresses(const Json& j, pb::Deployment& out) {
  Doc doc{"ingress"};
  TRY(root, mapping(doc, j, ""));
  static const std::pair<std::string_view, pb::Ingress::IngressType> kLists[] = {
      {"http", pb::Ingress::HTTP}, {"grpc", pb::Ingress::GRPC}, {"grpcweb", pb::Ingress::GRPCWEB}};
  for (const auto& [key, type] : kLists) {
    TRY(list, items(doc, *root, key, ""));
    for (size_t i = 0; i < list.size(); ++i) {
      std::string path = at(key, i);
      TRY(entry, mapping(doc, *list[i], path));
      path += ".";
      TRY(name, text(doc, *entry, "name", path));
      TRY(subdomain, text(doc, *entry, "subdomain", path));
      TRY(cnames, items(doc, *entry, "cnames", path));
      auto* ing = out.add_ingress();
      ing->set_name(name);
      ing->set_subdomain(subdomain);
      ing->set_type(type);
      for (size_t c = 0; c < cnames.size(); ++c) {
        if (cnames[c]->is_null()) {
          ing->add_cnames("");
          continue;
        }
        if (!cnames[c]->is_string()) return Fail(doc.wrong(path + at("cnames", c), "a text", *cnames[c]));
        ing->add_cnames(cnames[c]->get<std::string>());
      }
    }
  }
  return {};
}

// The fifth document, read with the usual typing of YAML scalars, as the
// template patch in its canonical form. No fifth document, or an empty one,
// is the empty template.
Result<std::string> readPatch(std::string_view text) {
  auto docs = yaml::ToJsonStream(text);
  if (!docs) return Fail(withoutDocumentText(docs.error()));
  Json patch = docs->size() >= 5 ? std::move((*docs)[4]) : Json::object();
  if (patch.is_null()) patch = Json::object();
  if (!patch.is_object()) return Fail(Doc{"patch"}.wrong("document", "a mapping", patch));
  auto tmpl = resources::ReadDocument<ApplicationTemplate>(yaml::Write(patch));
  if (!tmpl) return Fail(withoutDocumentText(tmpl.error()));
  return resources::WriteTemplate(*tmpl);
}

}  // namespace

Result<pb::Deployment> readEditDocument(std::string_view text) {
  auto docs = yaml::ToJsonStream(text, yaml::ReadOptions{.raw_scalars = true});
  if (!docs) return Fail(withoutDocumentText(docs.error()));
  using Reader = Result<void> (*)(const Json&, pb::Deployment&);
  static const Reader kReaders[] = {readOptions, readSecrets, readEnv, readIngresses};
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

#undef TRY

}  // namespace morlo::client
