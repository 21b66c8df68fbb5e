#include "client/config.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/json_text.h"
#include "base/files.h"
#include "base/strings.h"
#include "yaml/yaml.h"

namespace morlo::client {
namespace {

using json = nlohmann::ordered_json;

// Extensions tried in each directory, in order; the content is always YAML.
constexpr const char* kExtensions[] = {"json", "toml",  "yaml",   "yml", "properties", "props",
                                       "prop", "hcl",   "tfvars", "dotenv", "env",     "ini"};

struct Loaded {
  Config config;
  json settings = json::object();  // the file's content, top-level keys in lower case
  std::string path;                // the file read, empty when none
};

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string findConfigFile(const std::string& home) {
  const std::string dirs[] = {".", "/etc/morloctl", home + "/.config/norvek/morloctl", home + "/.norvek/morloctl",
                              home + "/.morloctl"};
  for (const auto& dir : dirs) {
    for (const char* ext : kExtensions)
      if (std::string p = dir + "/config." + ext; isRegularFile(p)) return p;
    if (std::string p = dir + "/config"; isRegularFile(p)) return p;
  }
  return "";
}

// A scalar given where text is expected is taken as its text.
std::optional<std::string> asText(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return std::string();
    case json::value_t::string: return v.get<std::string>();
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

void decodeText(const json& v, const std::string& path, std::string& into, std::vector<std::string>& errors) {
  if (auto text = asText(v)) into = *text;
  else errors.push_back("'" + path + "' expected type 'string', got unconvertible type '" + jsontext::TypeName(v) + "'");
}

// The value of the first key equal to `name` regardless of letter case.
const json* field(const json& map, std::string_view name) {
  if (auto it = map.find(name); it != map.end()) return &*it;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

Result<Config> decode(const json& settings) {
  Config config;
  std::vector<std::string> errors;
  if (const json* v = field(settings, "current-endpoint")) decodeText(*v, "current-endpoint", config.CurrentEndpoint, errors);
  if (const json* v = field(settings, "endpoints"); v && !v->is_null()) {
    // A single entry given without a list is taken as a list of one.
    json list = v->is_array() ? *v : (v->is_object() && v->empty() ? json::array() : json::array({*v}));
    for (size_t i = 0; i < list.size(); ++i) {
      std::string path = "endpoints[" + std::to_string(i) + "]";
      const json& entry = list[i];
      EndpointConfig& ep = config.Endpoints.emplace_back();
      if (entry.is_null()) continue;
      if (!entry.is_object()) {
        errors.push_back("'" + path + "' expected a map, got '" + jsontext::TypeName(entry) + "'");
        continue;
      }
      if (const json* f = field(entry, "name")) decodeText(*f, path + ".name", ep.Name, errors);
      if (const json* f = field(entry, "domain")) decodeText(*f, path + ".domain", ep.Domain, errors);
      if (const json* f = field(entry, "registry")) decodeText(*f, path + ".registry", ep.Registry, errors);
    }
  }
  if (!errors.empty()) {
    std::string text = std::to_string(errors.size()) + " error(s) decoding:\n\n";
    for (size_t i = 0; i < errors.size(); ++i) text += (i ? "\n* " : "* ") + errors[i];
    return Fail(text);
  }
  return config;
}

// The file's top-level keys in lower case; text that is not a YAML mapping holds none.
json settingsOf(std::string_view text) {
  json settings = json::object();
  if (auto doc = yaml::ToJson(text); doc && doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) settings[ToLower(it.key())] = it.value();
  }
  return settings;
}

Result<Loaded> load() {
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  Loaded loaded;
  loaded.path = findConfigFile(*home);
  if (!loaded.path.empty()) {
    // A file that cannot be read or is not YAML counts as no file.
    if (auto text = ReadFile(loaded.path)) loaded.settings = settingsOf(*text);
  }
  auto config = decode(loaded.settings);
  if (!config) return Fail(config.error());
  loaded.config = std::move(*config);
  return loaded;
}

// Rewrites the file atomically, through a symbolic link to its target, keeping its permission bits.
Result<> writeBack(const Loaded& loaded) {
  std::string path = loaded.path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::string text = path.ends_with(".json") ? loaded.settings.dump(2) + "\n" : yaml::Write(loaded.settings);
  return WriteFileAtomic(path, text);
}

}  // namespace

EndpointConfig Config::ActiveEndpoint() const {
  if (Endpoints.empty()) return {};
  for (const auto& ep : Endpoints)
    if (ep.Name == CurrentEndpoint) return ep;
  return Endpoints.front();
}

Result<Config> ParseConfig(std::string_view text) { return decode(settingsOf(text)); }

Result<Config> GetConfig() {
  auto loaded = load();
  if (!loaded) return Fail(loaded.error());
  return std::move(loaded->config);
}

Result<> SetCurrentEndpoint(const std::string& name, std::ostream& out) {
  auto loaded = load();
  if (!loaded) return Fail(loaded.error());
  bool found = false;
  for (const auto& ep : loaded->config.Endpoints) found = found || ep.Name == name;
  if (!found) return Fail("no endpoint exists with the name: \"" + name + "\"");
  out << "Switched to endpoint \"" << name << "\".\n";
  out.flush();
  loaded->settings["current-endpoint"] = name;
  return writeBack(*loaded);
}

}  // namespace morlo::client
