// Compact JSON text with sorted keys, and the text form of scalars.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "yaml/emitter.h"
#include "yaml/utf8.h"
#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

using Json = nlohmann::ordered_json;

void appendHex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

// Quoted as the platform's JSON encoder quotes: HTML-sensitive characters
// and the JavaScript line separators escaped, invalid UTF-8 as U+FFFD.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendHex4(out, c); break;
        default:
          if (c < 0x20) appendHex4(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = Utf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, len);
    if (seq == "\xE2\x80\xA8") out += "\\u2028";
    else if (seq == "\xE2\x80\xA9") out += "\\u2029";
    else out += seq;
    i += len;
  }
  out += '"';
}

namespace {

Result<void> appendFloat(std::string& out, double f) {
  if (std::isnan(f)) return Fail("json: unsupported value: NaN");
  if (std::isinf(f)) return Fail(std::string("json: unsupported value: ") + (f > 0 ? "+Inf" : "-Inf"));
  out += FormatJsonFloat(f);
  return {};
}

}  // namespace

std::string FormatJsonFloat(double f) {
  double a = std::fabs(f);
  char buf[64];
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // e-07 as e-7, e+21 kept.
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    char sign = s[e + 1];
    std::string digits = s.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    s = mantissa + "e" + sign + digits;
  }
  return s;
}

namespace {

Result<void> append(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return {};
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return {};
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return {};
    case Json::value_t::number_float: return appendFloat(out, v.get<double>());
    case Json::value_t::string: AppendJsonString(out, v.get_ref<const std::string&>()); return {};
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        if (auto r = append(out, item); !r) return r;
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      std::vector<std::pair<const std::string*, const Json*>> entries;
      entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += '{';
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, *key);
        out += ':';
        if (auto r = append(out, *item); !r) return r;
      }
      out += '}';
      return {};
    }
    default: out += "null"; return {};
  }
}

}  // namespace

Result<std::string> WriteJson(const nlohmann::ordered_json& value) {
  std::string out;
  if (auto r = append(out, value); !r) return std::unexpected(r.error());
  return out;
}

std::optional<std::string> ScalarText(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return std::string(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float: return FormatFloat(value.get<double>(), 32);
    default: return std::nullopt;
  }
}

}  // namespace morlo::yaml
