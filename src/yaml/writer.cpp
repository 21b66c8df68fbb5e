// The canonical block YAML writer, on libyaml's emitter: it lays out, quotes
// and folds texts the way the Kubernetes tools' YAML does; we only choose
// the key order and which texts must be quoted to keep their type.

#include <yaml.h>

#include <charconv>
#include <string>

#include "yaml/emitter.h"
#include "yaml/scalar.h"
#include "base/utf8.h"
#include "yaml/yaml.h"

namespace morlo::yaml {

// Once a step fails, failed stays set and later events are dropped, so the emitting methods return
// nothing and Finish reports the outcome for all of them.
struct Emitter::State {
  yaml_emitter_t emitter{};
  bool failed = false;
  bool finished = false;

  void emit(yaml_event_t& ev) {
    // yaml_emitter_emit takes over the event even when it fails, so only the path that does not
    // reach it has to delete the event.
    if (failed) {
      yaml_event_delete(&ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, &ev)) failed = true;
  }

  void scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t ev;
    // The two 1s let the plain and the quoted forms go out without a tag. libyaml copies the text
    // into the event, so a caller's local buffer may end after the call; it refuses invalid UTF-8,
    // which Text replaces beforehand.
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

// libyaml keeps the address of out and writes there until the destructor has run, so out must
// outlive the emitter. Stream and document start are sent here because libyaml takes a value only
// after them; the implicit start leaves out the "---" line.
Emitter::Emitter(std::string& out, bool sortKeys) : state_(std::make_unique<State>()), sortKeys_(sortKeys) {
  yaml_emitter_t& e = state_->emitter;
  yaml_emitter_initialize(&e);
  yaml_emitter_set_output(&e, &append, &out);
  yaml_emitter_set_unicode(&e, 1);
  yaml_emitter_set_indent(&e, 2);
  // libyaml breaks a line at a space once it holds more than its width in
  // characters, the layout the Kubernetes tools print at their width of 80.
  yaml_emitter_set_width(&e, 80);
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
    // s becomes a view of fixed, which is why fixed is declared outside this block: it must live
    // until the scalar call.
    fixed = ReplaceInvalidUtf8(s);
    s = fixed;
  }
  // A line feed decides first. Without one, a text such as "true", which would read back as a
  // boolean, gets double quotes. The style is a request: libyaml falls back to a quoted form where
  // the text does not allow the one asked for.
  yaml_scalar_style_t style = s.find('\n') != std::string_view::npos ? YAML_LITERAL_SCALAR_STYLE
                              : PlainKeepsText(s)                    ? YAML_PLAIN_SCALAR_STYLE
                                                                     : YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  state_->scalar(s, style);
}

void Emitter::Plain(std::string_view text) { state_->scalar(text, YAML_PLAIN_SCALAR_STYLE); }

void Emitter::Int(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so 24 suffice; to_chars writes
  // no terminating zero, so the length comes from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  Plain(std::string_view(buf, r.ptr - buf));
}

void Emitter::Float(double value) { Plain(FormatFloat(value, 64)); }

void Emitter::Uint(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  Plain(std::string_view(buf, r.ptr - buf));
}

TreeSink::KeyLess Emitter::KeyOrder() const { return sortKeys_ ? yaml::KeyLess : nullptr; }

namespace {

template <class Json>
std::string write(const Json& value, bool sortKeys = true) {
  std::string out;
  {
    // The inner block destroys the emitter, which holds the address of out, before out is
    // returned.
    Emitter e(out, sortKeys);
    WriteValue(e, value);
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
