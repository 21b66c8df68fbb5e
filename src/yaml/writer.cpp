// The canonical block YAML writer, on libyaml's emitter: it lays out, quotes
// and folds texts the way the Kubernetes tools' YAML does; we only choose
// the key order and which texts must be quoted to keep their type.

#include <yaml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "yaml/scalar.h"
#include "yaml/utf8.h"
#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

template <class Json>
class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Emitter::append, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    // Lines break at the first space once they hold 80 characters, as the
    // Kubernetes tools' output does (libyaml breaks only past its width).
    yaml_emitter_set_width(&emitter_, 79);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  std::string Document(const Json& value) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    emit(ev);
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    emit(ev);
    node(value);
    yaml_document_end_event_initialize(&ev, 1);
    emit(ev);
    yaml_stream_end_event_initialize(&ev);
    emit(ev);
    return std::move(out_);
  }

 private:
  static int append(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // Events are built from values we checked, so the emitter has no reason
  // to refuse one; should it, the output simply stops there.
  void emit(yaml_event_t& ev) {
    if (failed_) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter_, &ev)) failed_ = true;
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                      static_cast<int>(text.size()), 1, 1, style)) {
      failed_ = true;
      return;
    }
    emit(ev);
  }

  void text(std::string_view s) {
    std::string fixed;
    if (!ValidUtf8(s)) {
      fixed = ReplaceInvalidUtf8(s);
      s = fixed;
    }
    yaml_scalar_style_t style = s.find('\n') != std::string_view::npos ? YAML_LITERAL_SCALAR_STYLE
                                : PlainKeepsText(s)                    ? YAML_PLAIN_SCALAR_STYLE
                                                                       : YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    scalar(s, style);
  }

  void node(const Json& value) {
    switch (value.type()) {
      case Json::value_t::object: return mapping(value);
      case Json::value_t::array: return sequence(value);
      case Json::value_t::string: return text(value.template get_ref<const typename Json::string_t&>());
      case Json::value_t::boolean: return scalar(value.template get<bool>() ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      case Json::value_t::number_integer:
        return scalar(std::to_string(value.template get<int64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case Json::value_t::number_unsigned:
        return scalar(std::to_string(value.template get<uint64_t>()), YAML_PLAIN_SCALAR_STYLE);
      case Json::value_t::number_float:
        return scalar(FormatFloat(value.template get<double>(), 64), YAML_PLAIN_SCALAR_STYLE);
      default: return scalar("null", YAML_PLAIN_SCALAR_STYLE);
    }
  }

  void mapping(const Json& value) {
    yaml_event_t ev;
    yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    emit(ev);
    std::vector<std::pair<const std::string*, const Json*>> entries;
    entries.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return KeyLess(*a.first, *b.first); });
    for (const auto& [key, item] : entries) {
      text(*key);
      node(*item);
    }
    yaml_mapping_end_event_initialize(&ev);
    emit(ev);
  }

  void sequence(const Json& value) {
    yaml_event_t ev;
    yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    emit(ev);
    for (const Json& item : value) node(item);
    yaml_sequence_end_event_initialize(&ev);
    emit(ev);
  }

  yaml_emitter_t emitter_{};
  std::string out_;
  bool failed_ = false;
};

}  // namespace

std::string Write(const nlohmann::ordered_json& value) {
  return Emitter<nlohmann::ordered_json>().Document(value);
}

std::string Write(const nlohmann::json& value) { return Emitter<nlohmann::json>().Document(value); }

}  // namespace morlo::yaml
