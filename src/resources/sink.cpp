/*
 * Provides two Sink implementations, one passing events to the YAML emitter and one building JSON
 * text itself, and a walk that feeds a Json value to a sink. A sink is driven as a stream of
 * events: a Key comes before the value in a mapping, and a Begin needs its matching End. The YAML
 * side leaves layout to the emitter, while the JSON side tracks open containers to place commas
 * and line breaks.
 */
#include "resources/sink.h"

#include <charconv>
#include <cmath>

#include "yaml/emitter.h"

namespace morlo::resources {
namespace sink {

void WriteJson(Sink& s, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      s.BeginMap();
      // Pointers into v spare copying keys and whole subtrees, so v must not change during the
      // walk.
      std::vector<std::pair<const std::string*, const Json*>> entries;
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
      if (s.SortsKeys())
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return yaml::KeyLess(*a.first, *b.first); });
      for (const auto& [key, item] : entries) {
        s.Key(*key);
        WriteJson(s, *item);
      }
      s.EndMap();
      return;
    }
    case Json::value_t::array:
      s.BeginSeq();
      for (const Json& item : v) WriteJson(s, item);
      s.EndSeq();
      return;
    case Json::value_t::string: return s.Text(v.get_ref<const std::string&>());
    case Json::value_t::boolean: return s.Bool(v.get<bool>());
    case Json::value_t::number_integer: return s.Int(v.get<int64_t>());
    case Json::value_t::null: return s.Null();
    // Unsigned and floating-point numbers come here; a large unsigned value would not fit the
    // int64_t of Int.
    default: return s.Number(v);
  }
}

}  // namespace sink

namespace {

class YamlSink : public Sink {
 public:
  explicit YamlSink(std::string& out) : emitter_(out) {}
  void BeginMap() override { emitter_.BeginMap(); }
  // Keys and string values reach the emitter through the same call, so only the order of calls
  // tells them apart.
  void Key(std::string_view key) override { emitter_.Text(key); }
  void EndMap() override { emitter_.EndMap(); }
  void BeginSeq() override { emitter_.BeginSeq(); }
  void EndSeq() override { emitter_.EndSeq(); }
  void Text(std::string_view text) override { emitter_.Text(text); }
  void Int(int64_t value) override { emitter_.Int(value); }
  void Bool(bool value) override { emitter_.Plain(value ? "true" : "false"); }
  void Null() override { emitter_.Plain("null"); }
  void Number(const Json& n) override {
    if (n.is_number_float()) emitter_.Float(n.get<double>());
    else emitter_.Plain(n.dump());
  }
  bool SortsKeys() const override { return true; }

 private:
  yaml::Emitter emitter_;
};

// With indent 2, a map holding the list [1] under "a" puts the key on a line indented by 2, the 1
// on a line indented by 4, and the closing bracket back at 2.
class JsonSink : public Sink {
 public:
  JsonSink(std::string& out, int indent) : out_(out), indent_(indent) {}
  void BeginMap() override { open('{'); }
  void Key(std::string_view key) override {
    separate();
    yaml::AppendJsonString(out_, key);
    out_ += indent_ ? ": " : ":";
    afterKey_ = true;
  }
  void EndMap() override { close('}'); }
  void BeginSeq() override { open('['); }
  void EndSeq() override { close(']'); }
  void Text(std::string_view text) override {
    value();
    yaml::AppendJsonString(out_, text);
  }
  void Int(int64_t v) override {
    value();
    // The longest value, -9223372036854775808, has 20 characters, so to_chars can't run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void Bool(bool v) override {
    value();
    out_ += v ? "true" : "false";
  }
  void Null() override {
    value();
    out_ += "null";
  }
  void Number(const Json& n) override {
    value();
    if (n.is_number_float()) {
      double f = n.get<double>();
      // JSON has no infinity or NaN, so those become null.
      out_ += std::isfinite(f) ? yaml::FormatJsonFloat(f) : "null";
    } else {
      out_ += n.dump();
    }
  }
  bool SortsKeys() const override { return false; }

 private:
  // Before a value: in a list, the separator and line of a new element.
  void value() {
    // Key has already placed the comma and line break for this entry; calling separate again would
    // put a comma between key and value.
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!counts_.empty()) separate();
  }
  void separate() {
    if (counts_.back()++ > 0) out_ += ',';
    newline(counts_.size());
  }
  void newline(size_t depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(depth * size_t(indent_), ' ');
  }
  void open(char c) {
    value();
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    // Read before the pop, since an empty container closes on the same line, as {} or []. After
    // the pop, the size gives the parent's depth for the closing bracket.
    size_t count = counts_.back();
    counts_.pop_back();
    if (count > 0) newline(counts_.size());
    out_ += c;
  }

  // Held by reference, so the caller's string must outlive the sink.
  std::string& out_;
  int indent_;
  // One entry per open container, counting the elements written in it so far.
  std::vector<size_t> counts_;
  bool afterKey_ = false;
};

}  // namespace

std::unique_ptr<Sink> NewYamlSink(std::string& out) { return std::make_unique<YamlSink>(out); }
// An indent of 0 gives compact text, without line breaks or a space after colons.
std::unique_ptr<Sink> NewJsonSink(std::string& out, int indent) { return std::make_unique<JsonSink>(out, indent); }

}  // namespace morlo::resources
