#pragma once
// JSON text, read and written. Reading is strict JSON with a bound on
// nesting, by our own reader: reading the token cache is the path taken
// before every API call, and nlohmann's lexer takes about 2.5 times as long
// on it. Writing follows the platform's tools: "<", ">", "&" and the
// JavaScript line separators escaped, invalid UTF-8 as U+FFFD, floats in
// their shortest form, compact or indented, members in their own order or
// sorted by name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "record/tree_sink.h"

namespace morlo::jsontext {

// Reads JSON text into a value of type Json (nlohmann::json or
// ordered_json), with Go's decoder's error texts: a repeated member name
// keeps its last value, invalid UTF-8 and lone surrogates read as U+FFFD,
// and nesting deeper than 1000 levels is refused ("exceeded max depth").
template <class Json>
Result<Json> Read(std::string_view text);

// The name of a value's JSON type, for messages: "string", "number",
// "bool", "array", "object" or "null".
template <class Json>
std::string TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "null";
  }
}

struct Options {
  int indent = 0;             // spaces per level; 0 writes compact text
  bool sortKeys = false;      // object members in ascending byte order of their names
  bool floatNumbers = false;  // every number written as a 64-bit float, as Go writes decoded JSON
};

void AppendString(std::string& out, std::string_view s);
// "1000", "1e+21", "1e-7"; fails on infinities and not-a-number.
Result<> AppendFloat(std::string& out, double d);
// The failure AppendFloat gives for a number JSON cannot carry.
Result<> CheckFloat(double d);

// Whether the value can be written as JSON at all, without writing it.
template <class Json>
Result<> CheckWritable(const Json& v) {
  if (v.is_number_float()) return CheckFloat(v.template get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (auto r = CheckWritable(item); !r) return r;
  return {};
}

// JSON text from a stream of calls: the one JSON text writer. A float JSON
// cannot carry (an infinity or not-a-number) is written as null, and Status
// reports it.
class Writer : public TreeSink {
 public:
  // depth: the level the text starts at, for a value placed inside indented text.
  explicit Writer(std::string& out, const Options& options = {}, int depth = 0)
      : out_(out), options_(options), depth_(depth) {}
  void BeginMap() override { open('{'); }
  void Key(std::string_view key) override;
  void EndMap() override { close('}'); }
  void BeginSeq() override { open('['); }
  void EndSeq() override { close(']'); }
  void Text(std::string_view text) override;
  void Int(int64_t value) override;
  void Uint(uint64_t value) override;
  void Float(double value) override;
  void Bool(bool value) override;
  void Null() override;
  KeyLess KeyOrder() const override {
    return options_.sortKeys ? [](std::string_view a, std::string_view b) { return a < b; } : KeyLess{};
  }
  // A value already written as JSON text by a Writer at this one's depth of elements.
  void Raw(std::string_view text);
  // A value written as compact JSON text by a Writer, laid out here as this
  // writer lays out its own values. Compact text is less than half the
  // size of indented text, so it is the form to keep while a list waits.
  void Compact(std::string_view compact);
  // The first float that could not be written, if any.
  Result<> Status() const { return status_; }

 private:
  void value();
  void newline(size_t level);
  void open(char c);
  void close(char c);

  std::string& out_;
  Options options_;
  int depth_;
  std::vector<size_t> counts_;  // members or elements written, per open map or list
  bool afterKey_ = false;
  Result<> status_;
};

// Appends v as JSON text; fails on infinities and not-a-number.
template <class Json>
Result<> Append(std::string& out, const Json& v, const Options& options, int depth = 0) {
  Writer w(out, options, depth);
  WriteValue(w, v);
  return w.Status();
}

template <class Json>
Result<std::string> Write(const Json& v, const Options& options = {}) {
  std::string out;
  if (auto r = Append(out, v, options); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace morlo::jsontext
