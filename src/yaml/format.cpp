/*
 * Turns a double into decimal text by splitting the shortest scientific form from std::to_chars
 * into sign, digits and exponent, then laying those digits out afresh in exponent or positional
 * form.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "yaml/yaml.h"

namespace morlo::yaml {

std::string FormatFloat(double value, int bits) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  // Beyond single precision's range the value is an infinity there.
  if (bits == 32 && std::isinf(static_cast<float>(value))) return value > 0 ? ".inf" : "-.inf";
  // Shortest round-trip digits, laid out as %g does for the shortest
  // precision: exponent form below 1e-4 and from 1e+06 on.
  char buf[64];
  std::to_chars_result r = bits == 32
      ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), std::chars_format::scientific)
      : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  bool negative = sci.starts_with('-');
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes a '-' but not a '+', so the plus sign is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = exponent < 0 ? -exponent : exponent;
    // At least two exponent digits: 1e+06, not 1e+6.
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  // 0.00123 has digits 123 and exponent -3, so two zeros follow the point.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // 150 has digits 15 and exponent 2: whole is 3, so one zero pads it. 1.5 has whole 1 and gets a
  // point.
  size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

}  // namespace morlo::yaml
