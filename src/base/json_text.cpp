#include "base/json_text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace morlo::jsontext {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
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
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.code < 0) out += "\\ufffd";
    else if (r.code == 0x2028) out += "\\u2028";
    else if (r.code == 0x2029) out += "\\u2029";
    else out.append(s.substr(i, r.length));
    i += r.length;
  }
  out += '"';
}

Result<> AppendFloat(std::string& out, double f) {
  if (std::isnan(f)) return Fail("json: unsupported value: NaN");
  if (std::isinf(f)) return Fail(std::string("json: unsupported value: ") + (f > 0 ? "+Inf" : "-Inf"));
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  if (!exp) {
    out += s;
    return {};
  }
  // e-07 as e-7, e+21 kept.
  size_t e = s.find('e');
  out += s.substr(0, e + 2);
  std::string_view digits = s.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  out += digits;
  return {};
}

}  // namespace morlo::jsontext
