/*
 * Writes JSON text by appending to a string the caller owns. AppendJSONValue walks a value
 * recursively, handing strings and member names to AppendJSONString and numbers to
 * AppendJSONNumber. Strings are checked one sequence at a time with ValidRune, so what is appended
 * for them is valid UTF-8 even when the input is not.
 */
#include "auth/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace morlo::auth {
// Reads s[i] unchecked, so i must be below s.size(). The lead byte gives the length and the first
// bits, and each continuation byte adds six more: E2 82 AC starts with 2, becomes 0x82, then
// 0x20AC, and returns 3. C0 and C1 are refused as leads because they could only spell ASCII in two
// bytes.
size_t ValidRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  // These have well-formed bytes but are not UTF-8: E0 80 80 is an overlong 0, ED A0 80 is the
  // surrogate 0xD800, and F4 90 80 80 is 0x110000, past the last code point.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = ValidRune(s, i);
    if (n == 0) {
      // One replacement for each bad byte, moving on by one, so a valid sequence right after it is
      // kept.
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view rune = s.substr(i, n);
    // JSON allows these two raw, but older JavaScript ends a line at them even inside a string
    // literal.
    if (rune == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (rune == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += rune;
    }
    i += n;
  }
  out += '"';
}

void AppendJSONNumber(std::string& out, double d) {
  // The shortest digits that read back as d, then laid out as Go does:
  // plain decimals, exponent form below 1e-6 and from 1e21 on.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // "-1.2345e+20"
  bool negative = sci[0] == '-';
  size_t e = sci.find('e');
  std::string digits = sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exponent = std::stoi(sci.substr(e + 1));
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // "1e-07" becomes "1e-7", as Go writes it.
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    out += sci;
    return;
  }
  // The sign comes from the text, not from a comparison, so negative zero is written as "-0".
  if (negative) out += '-';
  if (a == 0) {
    out += '0';
    return;
  }
  // 1234.5 has digits 12345 and exponent 3, so the point follows four digits. 0.00012 has digits
  // 12 and point -3, which puts three zeros after "0."; 1500 has digits 15 and point 4, which adds
  // two zeros at the end.
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
}

void AppendJSONValue(std::string& out, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers go through double too, so 1 and 1.0 give the same text.
    case nlohmann::json::value_t::number_float: AppendJSONNumber(out, v.get<double>()); break;
    case nlohmann::json::value_t::string: AppendJSONString(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        AppendJSONValue(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps members in a std::map: ascending byte order.
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, k);
        out += ':';
        AppendJSONValue(out, e);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace morlo::auth
