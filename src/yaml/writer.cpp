// The canonical block YAML writer, on libyaml's emitter: it lays out, quotes
// and folds texts the way the Kubernetes tools' YAML does; we only choose
// the key order and which texts must be quoted to keep their type.

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "yaml/emitter.h"
#include "yaml/scalar.h"
#include "base/utf8.h"
#include "yaml/yaml.h"

namespace morlo::yaml {

struct Emitter::State {
  yaml_emitter_t emitter{};
  bool failed = false;
  bool finished = false;

  void emit(yaml_event_t& ev) {
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, &ev)) failed = true;
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr,
                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                      static_cast<int>(text.size()), 1, 1, style)) {
      failed = true;
      return;
    }
    emit(ev);
  }
};

namespace {

int append(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

}  // namespace

Emitter::Emitter(std::string& out) : state_(std::make_unique<State>()) {
  yaml_emitter_t& e = state_->emitter;
  yaml_emitter_initialize(&e);
  yaml_emitter_set_output(&e, &append, &out);
  yaml_emitter_set_unicode(&e, 1);
  yaml_emitter_set_indent(&e, 2);
  // Lines break at the first space once they hold 80 characters, as the
  // Kubernetes tools' output does (libyaml breaks only past its width).
  yaml_emitter_set_width(&e, 79);
  yaml_event_t ev;
  yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
  state_->emit(ev);
  yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
  state_->emit(ev);
}

Emitter::~Emitter() {
  Finish();
  yaml_emitter_delete(&state_->emitter);
}

bool Emitter::Finish() {
  if (!state_->finished) {
    state_->finished = true;
    yaml_event_t ev;
    yaml_document_end_event_initialize(&ev, 1);
    state_->emit(ev);
    yaml_stream_end_event_initialize(&ev);
    state_->emit(ev);
  }
  return !state_->failed;
}

void Emitter::BeginMap() {
  yaml_event_t ev;
  yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  state_->emit(ev);
}

void Emitter::EndMap() {
  yaml_event_t ev;
  yaml_mapping_end_event_initialize(&ev);
  state_->emit(ev);
}

void Emitter::BeginSeq() {
  yaml_event_t ev;
  yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  state_->emit(ev);
}

void Emitter::EndSeq() {
  yaml_event_t ev;
  yaml_sequence_end_event_initialize(&ev);
  state_->emit(ev);
}

void Emitter::Text(std::string_view s) {
  std::string fixed;
  if (!ValidUtf8(s)) {
    fixed = ReplaceInvalidUtf8(s);
    s = fixed;
  }
  yaml_scalar_style_t style = s.find('\n') != std::string_view::npos ? YAML_LITERAL_SCALAR_STYLE
                              : PlainKeepsText(s)                    ? YAML_PLAIN_SCALAR_STYLE
                                                                     : YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  state_->scalar(s, style);
}

void Emitter::Plain(std::string_view text) { state_->scalar(text, YAML_PLAIN_SCALAR_STYLE); }

void Emitter::Int(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  Plain(std::string_view(buf, r.ptr - buf));
}

void Emitter::Float(double value) { Plain(FormatFloat(value, 64)); }

namespace {

template <class Json>
void node(Emitter& e, const Json& value, bool sortKeys) {
  switch (value.type()) {
    case Json::value_t::object: {
      e.BeginMap();
      std::vector<std::pair<const std::string*, const Json*>> entries;
      entries.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(&it.key(), &it.value());
      if (sortKeys)
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return KeyLess(*a.first, *b.first); });
      for (const auto& [key, item] : entries) {
        e.Text(*key);
        node(e, *item, sortKeys);
      }
      e.EndMap();
      return;
    }
    case Json::value_t::array:
      e.BeginSeq();
      for (const Json& item : value) node(e, item, sortKeys);
      e.EndSeq();
      return;
    case Json::value_t::string: return e.Text(value.template get_ref<const typename Json::string_t&>());
    case Json::value_t::boolean: return e.Plain(value.template get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return e.Int(value.template get<int64_t>());
    case Json::value_t::number_unsigned: return e.Plain(std::to_string(value.template get<uint64_t>()));
    case Json::value_t::number_float: return e.Float(value.template get<double>());
    default: return e.Plain("null");
  }
}

template <class Json>
std::string write(const Json& value, bool sortKeys = true) {
  std::string out;
  {
    Emitter e(out);
    node(e, value, sortKeys);
    e.Finish();
  }
  return out;
}

}  // namespace

std::string Write(const nlohmann::ordered_json& value) { return write(value); }
std::string Write(const nlohmann::ordered_json& value, const WriteOptions& options) {
  return write(value, !options.keep_key_order);
}
std::string Write(const nlohmann::json& value) { return write(value); }

}  // namespace morlo::yaml
