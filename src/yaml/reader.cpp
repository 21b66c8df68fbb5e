// Reading YAML 1.1 into JSON values, event by event from libyaml's parser.

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "yaml/debug.h"
#include "yaml/scalar.h"
#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

using Json = nlohmann::ordered_json;

// Deeper nesting than any real document; bounds the recursion.
constexpr int kMaxDepth = 1000;

// Alias expansion limits: the share of nodes that may come from aliases
// shrinks as the document grows, so that "billion laughs" stops early.
double allowedAliasRatio(uint64_t decoded) {
  constexpr double kLow = 400000, kHigh = 4000000;
  const double nodes = static_cast<double>(decoded);
  if (nodes <= kLow) return 0.99;
  if (nodes >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((nodes - kLow) / (kHigh - kLow));
}

struct Event {
  yaml_event_t raw{};
  bool filled = false;
  ~Event() { reset(); }
  void reset() {
    if (filled) yaml_event_delete(&raw);
    filled = false;
  }
  std::string_view scalar() const {
    return {reinterpret_cast<const char*>(raw.data.scalar.value), raw.data.scalar.length};
  }
};

std::string cString(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// "tag:yaml.org,2002:int" as "!!int"; other tags unchanged.
std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kTagPrefix)) return "!!" + std::string(tag.substr(kTagPrefix.size()));
  return std::string(tag);
}

std::string typeTag(ScalarType type) {
  switch (type) {
    case ScalarType::Null: return "!!null";
    case ScalarType::Bool: return "!!bool";
    case ScalarType::Int:
    case ScalarType::Uint: return "!!int";
    case ScalarType::Float: return "!!float";
    case ScalarType::Text: break;
  }
  return "!!str";
}

Json scalarJson(const Scalar& s, std::string_view text) {
  switch (s.type) {
    case ScalarType::Null: return nullptr;
    case ScalarType::Bool: return s.boolean;
    case ScalarType::Int: return s.integer;
    case ScalarType::Uint: return s.unsigned_integer;
    case ScalarType::Float: return s.floating;
    case ScalarType::Text: break;
  }
  return std::string(text);
}

class Reader {
 public:
  Reader(std::string_view text, const ReadOptions& options) : options_(options) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next document into out; false at the end of the stream.
  Result<bool> NextDocument(Json& out) {
    Event ev;
    if (!started_) {
      if (auto r = next(ev); !r) return std::unexpected(r.error());
      started_ = true;  // STREAM-START
      ev.reset();
    }
    if (auto r = next(ev); !r) return std::unexpected(r.error());
    if (ev.raw.type == YAML_STREAM_END_EVENT) return false;
    ev.reset();  // DOCUMENT-START
    anchors_.clear();
    decoded_ = aliased_ = 0;
    if (auto r = next(ev); !r) return std::unexpected(r.error());
    auto root = node(ev, 0);
    if (!root) return std::unexpected(root.error());
    out = std::move(*root);
    ev.reset();
    if (auto r = next(ev); !r) return std::unexpected(r.error());  // DOCUMENT-END
    return true;
  }

 private:
  Result<void> next(Event& ev) {
    if (!yaml_parser_parse(&parser_, &ev.raw)) return Fail(parserError());
    ev.filled = true;
    return {};
  }

  std::string parserError() const {
    std::string text = "yaml: ";
    // The reader (bad bytes, control characters) keeps no position, and its
    // errors name none.
    if (parser_.error == YAML_READER_ERROR) return text + (parser_.problem ? parser_.problem : "");
    if (parser_.problem_mark.line != 0 || parser_.context_mark.line != 0 || parser_.problem) {
      size_t line = parser_.problem_mark.line != 0 ? parser_.problem_mark.line
                                                   : parser_.context_mark.line;
      text += "line " + std::to_string(line + 1) + ": ";
    }
    text += parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
    return text;
  }

  std::string where(const Event& ev) const {
    return "yaml: line " + std::to_string(ev.raw.start_mark.line + 1) + ": ";
  }

  Result<Json> node(Event& ev, int depth) {
    if (depth > kMaxDepth) return Fail(where(ev) + "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    uint64_t before = decoded_;
    Result<Json> value;
    const yaml_char_t* anchor = nullptr;
    switch (ev.raw.type) {
      case YAML_ALIAS_EVENT:
        return alias(ev);
      case YAML_SCALAR_EVENT:
        anchor = ev.raw.data.scalar.anchor;
        value = scalar(ev);
        break;
      case YAML_SEQUENCE_START_EVENT:
        anchor = ev.raw.data.sequence_start.anchor;
        value = sequence(depth);
        break;
      case YAML_MAPPING_START_EVENT:
        anchor = ev.raw.data.mapping_start.anchor;
        value = mapping(depth);
        break;
      default:
        return Fail(where(ev) + "unexpected event");
    }
    ++decoded_;
    if (value && anchor) anchors_[cString(anchor)] = Anchored{*value, decoded_ - before};
    return value;
  }

  Result<Json> alias(const Event& ev) {
    std::string name = cString(ev.raw.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return Fail(where(ev) + "unknown anchor '" + name + "' referenced");
    aliased_ += it->second.nodes;
    decoded_ += it->second.nodes;
    if (aliased_ > 100 && decoded_ > 1000 &&
        double(aliased_) / double(decoded_) > allowedAliasRatio(decoded_))
      return Fail("yaml: document contains excessive aliasing");
    return it->second.value;
  }

  Result<Json> scalar(const Event& ev) {
    std::string_view text = ev.scalar();
    std::string tag = shortTag(cString(ev.raw.data.scalar.tag));
    bool plain = ev.raw.data.scalar.plain_implicit;
    if (options_.raw_scalars) {
      if (plain && tag.empty() && ResolvePlain(text).type == ScalarType::Null) return nullptr;
      return std::string(text);
    }
    if (tag.empty() || tag == "!") {
      if (!plain || tag == "!") return std::string(text);
      return scalarJson(ResolvePlain(text), text);
    }
    if (tag == "!!str" || tag == "!!timestamp" || tag == "!!binary" || !tag.starts_with("!!"))
      return std::string(text);
    Scalar resolved = ResolvePlain(text);
    std::string got = typeTag(resolved.type);
    if (got == tag) return scalarJson(resolved, text);
    if (tag == "!!float" && got == "!!int")
      return resolved.type == ScalarType::Int ? double(resolved.integer)
                                              : double(resolved.unsigned_integer);
    return Fail(where(ev) + "cannot decode " + got + " `" + std::string(text) + "` as a " + tag);
  }

  Result<Json> sequence(int depth) {
    Json out = Json::array();
    for (;;) {
      Event ev;
      if (auto r = next(ev); !r) return std::unexpected(r.error());
      if (ev.raw.type == YAML_SEQUENCE_END_EVENT) return out;
      auto item = node(ev, depth + 1);
      if (!item) return item;
      out.push_back(std::move(*item));
    }
  }

  static bool isMergeKey(const Event& ev) {
    return ev.raw.type == YAML_SCALAR_EVENT && ev.raw.data.scalar.plain_implicit &&
           ev.raw.data.scalar.tag == nullptr && ev.scalar() == "<<";
  }

  Result<Json> mapping(int depth) {
    // Entries gather in a deque (it grows without moving what it holds, so
    // the index can point at its keys) and move into the object at the end.
    // Repeated keys of a big mapping are found at the end, by sorting, so
    // that a big mapping costs no index; only a merge, which must look keys
    // up as it goes, builds one.
    std::deque<std::pair<std::string, Json>> entries;
    std::unordered_map<std::string_view, size_t> index;
    bool unchecked = false;  // entries past the first few may repeat a key
    // Repeated keys keep their first place and take their last value.
    auto dedupe = [&] {
      std::vector<uint32_t> order(entries.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return entries[a].first < entries[b].first; });
      std::vector<bool> dropped(entries.size());
      bool any = false;
      for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && entries[order[j]].first == entries[order[i]].first) dropped[order[j++]] = any = true;
        if (j - i > 1) entries[order[i]].second = std::move(entries[order[j - 1]].second);
        i = j;
      }
      unchecked = false;
      if (!any) return;
      std::deque<std::pair<std::string, Json>> kept;
      for (size_t i = 0; i < entries.size(); ++i)
        if (!dropped[i]) kept.push_back(std::move(entries[i]));
      entries.swap(kept);
    };
    auto find = [&](const std::string& key) -> Json* {
      if (entries.size() > 16) {
        if (index.empty()) {
          if (unchecked) dedupe();
          for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
        }
        auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
      }
      for (auto& [k, v] : entries)
        if (k == key) return &v;
      return nullptr;
    };
    auto add = [&](std::string key, Json value) {
      if (index.empty() && entries.size() >= 16) {
        unchecked = true;
      } else if (Json* existing = find(key)) {
        *existing = std::move(value);
        return;
      }
      entries.emplace_back(std::move(key), std::move(value));
      if (!index.empty()) index.emplace(entries.back().first, entries.size() - 1);
    };
    for (;;) {
      Event ev;
      if (auto r = next(ev); !r) return std::unexpected(r.error());
      if (ev.raw.type == YAML_MAPPING_END_EVENT) break;
      bool merge = isMergeKey(ev);
      auto key = node(ev, depth + 1);
      if (!key) return key;
      Event valueEvent;
      if (auto r = next(valueEvent); !r) return std::unexpected(r.error());
      auto value = node(valueEvent, depth + 1);
      if (!value) return value;
      if (merge) {
        // Merged entries never replace keys the mapping already has; a
        // later explicit key replaces a merged one. Earlier sources win.
        const Json& source = *value;
        auto mergeOne = [&](const Json& map) -> Result<void> {
          if (!map.is_object())
            return Fail(where(ev) + "map merge requires map or sequence of maps as the value");
          for (auto it = map.begin(); it != map.end(); ++it)
            if (!find(it.key())) add(it.key(), it.value());
          return {};
        };
        Result<void> merged;
        if (source.is_array()) {
          for (const Json& item : source)
            if (merged = mergeOne(item); !merged) break;
        } else {
          merged = mergeOne(source);
        }
        if (!merged) return std::unexpected(merged.error());
        continue;
      }
      if (key->is_string()) {
        add(std::move(key->get_ref<std::string&>()), std::move(*value));
        continue;
      }
      auto name = keyText(*key, *value, ev);
      if (!name) return std::unexpected(name.error());
      add(std::move(*name), std::move(*value));
    }
    if (unchecked) dedupe();
    index.clear();
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(entries.size());
    while (!entries.empty()) {
      object.emplace_back(std::move(entries.front().first), std::move(entries.front().second));
      entries.pop_front();  // what has moved is freed as the object grows
    }
    return out;
  }

  Result<std::string> keyText(const Json& key, const Json& value, const Event& ev) {
    switch (key.type()) {
      case Json::value_t::string: return key.get<std::string>();
      case Json::value_t::boolean: return std::string(key.get<bool>() ? "true" : "false");
      case Json::value_t::number_integer: return std::to_string(key.get<int64_t>());
      case Json::value_t::number_unsigned: return std::to_string(key.get<uint64_t>());
      case Json::value_t::number_float: return FormatFloat(key.get<double>(), 32);
      case Json::value_t::null:
        return Fail("Unsupported map key of type: <nil>, key: <nil>, value: " + GoSyntax(value));
      default:
        return Fail(where(ev) + "invalid map key: " + GoSyntax(key));
    }
  }

  struct Anchored {
    Json value;
    uint64_t nodes;
  };

  yaml_parser_t parser_{};
  ReadOptions options_;
  bool started_ = false;
  std::unordered_map<std::string, Anchored> anchors_;
  uint64_t decoded_ = 0;
  uint64_t aliased_ = 0;
};

}  // namespace

Result<nlohmann::ordered_json> ToJson(std::string_view text, const ReadOptions& options) {
  Reader reader(text, options);
  Json out;
  auto found = reader.NextDocument(out);
  if (!found) return std::unexpected(found.error());
  return out;
}

Result<nlohmann::ordered_json> ToJson(std::string_view text) { return ToJson(text, ReadOptions{}); }

Result<std::vector<nlohmann::ordered_json>> ToJsonStream(std::string_view text,
                                                         const ReadOptions& options) {
  Reader reader(text, options);
  std::vector<Json> out;
  while (out.size() < options.max_documents) {
    Json doc;
    auto found = reader.NextDocument(doc);
    if (!found) return std::unexpected(found.error());
    if (!*found) return out;
    out.push_back(std::move(doc));
  }
  return out;
}

}  // namespace morlo::yaml
