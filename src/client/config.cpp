#include "client/config.h"

#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/env.h"
#include "record/json_text.h"
#include "platform/files.h"
#include "record/record.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "yaml/yaml.h"

MORLO_RECORD(morlo::client::EndpointConfig, "EndpointConfig", Field{"name", &T::Name}, Field{"domain", &T::Domain},
             Field{"registry", &T::Registry});
MORLO_RECORD(morlo::client::Config, "Config", Field{"current-endpoint", &T::CurrentEndpoint},
             Field{"endpoints", &T::Endpoints});

namespace morlo::client {
namespace {

using json = nlohmann::ordered_json;

// Far beyond any real configuration; bounds what a stray file costs.
constexpr size_t kMaxConfigBytes = 16 << 20;

// Extensions tried in each directory, in order; the content is always YAML.
constexpr const char* kExtensions[] = {"json", "toml",  "yaml",   "yml", "properties", "props",
                                       "prop", "hcl",   "tfvars", "dotenv", "env",     "ini"};

struct Loaded {
  Config config;
  json settings = json::object();  // the file's content, top-level keys in lower case
  std::string path;                // the file read, empty when none
};

// Any file but a directory counts as found, FIFOs and devices included.
bool existsAndIsNoDirectory(const std::string& path) {
  return ExistsAsNonDirectory(path);
}

std::string findConfigFile(const std::string& workDir, const std::string& home) {
  const std::vector<std::string> names = ConfigFileNames();
  for (const auto& dir : ConfigDirectories(workDir, home)) {
    for (const auto& name : names)
      if (std::string p = JoinPath({dir, name}); existsAndIsNoDirectory(p)) return p;
  }
  return "";
}

// A scalar given where text is expected is taken as its text.
std::optional<std::string> asText(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float: {
      double d = v.get<double>();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
      return v.dump();
    }
    default: return std::nullopt;
  }
}

// Every problem, each with its place: "'endpoints[0].name' expected type 'string', got unconvertible type 'array'".
Error configProblems(const std::vector<record::Problem>& problems) {
  std::string text = std::to_string(problems.size()) + " error(s) decoding:\n\n";
  for (size_t i = 0; i < problems.size(); ++i) {
    const record::Problem& p = problems[i];
    std::string where = record::PathText(p.path, record::PathForm::Places);
    text += i ? "\n* " : "* ";
    if (p.wantRecord) text += "'" + where + "' expected a map, got '" + p.got + "'";
    else text += "'" + where + "' expected type '" + std::string(p.want) + "', got unconvertible type '" + p.got + "'";
  }
  return Error(text);
}

// Numbers and booleans count as text, and a single entry given without a
// list is a list of one.
const record::Rules<json> kConfigRules{.scalarText = asText, .loneValueAsList = true, .report = configProblems};

// The file's top-level keys in lower case; text that is not a YAML mapping
// holds none. A repeated key keeps its first place and takes the last
// value; keys are indexed, as a search per key is quadratic.
json settingsOf(std::string_view text) {
  json settings = json::object();
  if (auto doc = yaml::ToJson(text); doc && doc->is_object()) {
    auto& members = settings.get_ref<json::object_t&>();
    std::unordered_map<std::string, size_t> index;
    for (auto& [key, value] : doc->get_ref<json::object_t&>()) {
      std::string lower = ToLower(key);
      auto [at, added] = index.try_emplace(lower, members.size());
      if (added) members.emplace_back(std::move(lower), std::move(value));
      else (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    }
  }
  return settings;
}

Result<Loaded> load(const Environment& env) {
  auto home = env.HomeDir();
  if (!home) return Fail(home.error());
  Loaded loaded;
  loaded.path = findConfigFile(env.workDir, *home);
  env.Debug([&] {
    return loaded.path.empty() ? "configuration: none found in " + Join(ConfigDirectories(env.workDir, *home), ", ")
                               : "configuration: " + loaded.path;
  });
  if (!loaded.path.empty()) {
    // A file that cannot be read or is not YAML counts as no file; so does
    // one that is not a regular file (a FIFO is never waited on). One too
    // large for any real configuration is refused outright.
    auto text = ReadRegularFile(loaded.path, kMaxConfigBytes);
    if (!text && text.error().Code() == EFBIG) return Fail(text.error());
    if (text) loaded.settings = settingsOf(*text);
  }
  auto config = record::Decode<Config>(loaded.settings, kConfigRules);
  if (!config) return Fail(config.error());
  loaded.config = std::move(*config);
  return loaded;
}

// Rewrites the file atomically, through a symbolic link to its target, keeping its permission bits.
Result<> writeBack(const Loaded& loaded) {
  std::string path = loaded.path;
  if (auto real = RealPath(path)) path = std::move(*real);
  std::string text;
  if (path.ends_with(".json")) {
    // A float JSON cannot carry (YAML's .inf) is written as null, as it always was.
    jsontext::Writer writer(text, {.indent = 2, .sortKeys = true});
    WriteValue(writer, loaded.settings);
    text += '\n';
  } else {
    text = yaml::Write(loaded.settings);
  }
  return WriteFileAtomic(path, text);
}

}  // namespace

std::vector<std::string> ConfigDirectories(const std::string& workDir, const std::string& home) {
  return {workDir, "/etc/morloctl", JoinPath({home, ".config", "norvek", "morloctl"}), JoinPath({home, ".norvek", "morloctl"}),
          JoinPath({home, ".morloctl"})};
}

std::vector<std::string> ConfigFileNames() {
  std::vector<std::string> names;
  for (const char* ext : kExtensions) names.push_back(std::string("config.") + ext);
  names.push_back("config");
  return names;
}

EndpointConfig Config::ActiveEndpoint() const {
  if (Endpoints.empty()) return {};
  for (const auto& ep : Endpoints)
    if (ep.Name == CurrentEndpoint) return ep;
  return Endpoints.front();
}

std::string ConfigSearchPath(const Environment& env) {
  auto home = env.HomeDir();
  return Join(ConfigDirectories(env.workDir, home ? *home : "~"), ", ");
}

Result<Config> ParseConfig(std::string_view text) { return record::Decode<Config>(settingsOf(text), kConfigRules); }

Result<Config> GetConfig(const Environment& env) {
  auto loaded = load(env);
  if (!loaded) return Fail(loaded.error());
  return std::move(loaded->config);
}

Result<> SetCurrentEndpoint(const std::string& name, std::ostream& out, const Environment& env) {
  auto loaded = load(env);
  if (!loaded) return Fail(loaded.error());
  bool found = false;
  for (const auto& ep : loaded->config.Endpoints) found = found || ep.Name == name;
  // The name is shown, never replayed: its controls are escaped.
  if (!found) return Fail("no endpoint exists with the name: \"" + EscapeControls(name) + "\"");
  out << "Switched to endpoint \"" << EscapeControls(name) << "\".\n";
  out.flush();
  loaded->settings["current-endpoint"] = name;
  return writeBack(*loaded);
}

}  // namespace morlo::client
