#pragma once
// JSON text, read and written. Reading is strict JSON with a bound on
// nesting, by our own reader: reading the token cache is the path taken
// before every API call, and nlohmann's lexer takes about 2.5 times as long
// on it. Writing follows the platform's tools: "<", ">", "&" and the
// JavaScript line separators escaped, invalid UTF-8 as U+FFFD, floats in
// their shortest form, compact or indented, members in their own order or
// sorted by name.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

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

template <class Json>
Result<> Append(std::string& out, const Json& v, const Options& options, int depth = 0) {
  auto newline = [&](int level) {
    if (!options.indent) return;
    out += '\n';
    out.append(static_cast<size_t>(level * options.indent), ' ');
  };
  switch (v.type()) {
    case Json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_integer:
      if (options.floatNumbers) return AppendFloat(out, v.template get<double>());
      out += std::to_string(v.template get<int64_t>());
      return {};
    case Json::value_t::number_unsigned:
      if (options.floatNumbers) return AppendFloat(out, v.template get<double>());
      out += std::to_string(v.template get<uint64_t>());
      return {};
    case Json::value_t::number_float: return AppendFloat(out, v.template get<double>());
    case Json::value_t::string:
      AppendString(out, v.template get_ref<const typename Json::string_t&>());
      return {};
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return {};
      }
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        if (auto r = Append(out, item, options, depth + 1); !r) return r;
      }
      newline(depth);
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return {};
      }
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (options.sortKeys)
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += '{';
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendString(out, *key);
        out += options.indent ? ": " : ":";
        if (auto r = Append(out, *item, options, depth + 1); !r) return r;
      }
      newline(depth);
      out += '}';
      return {};
    }
    default: out += "null"; return {};
  }
}

template <class Json>
Result<std::string> Write(const Json& v, const Options& options = {}) {
  std::string out;
  if (auto r = Append(out, v, options); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace morlo::jsontext
