#include "yaml/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/strings.h"
#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

struct Word {
  std::string_view text;
  ScalarType type;
  bool boolean;
  double floating;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The words that resolve by table, in the three letter cases the readers accept.
constexpr std::array kWords = {
    Word{"", ScalarType::Null, false, 0},        Word{"~", ScalarType::Null, false, 0},
    Word{"null", ScalarType::Null, false, 0},    Word{"Null", ScalarType::Null, false, 0},
    Word{"NULL", ScalarType::Null, false, 0},    Word{"y", ScalarType::Bool, true, 0},
    Word{"Y", ScalarType::Bool, true, 0},        Word{"yes", ScalarType::Bool, true, 0},
    Word{"Yes", ScalarType::Bool, true, 0},      Word{"YES", ScalarType::Bool, true, 0},
    Word{"on", ScalarType::Bool, true, 0},       Word{"On", ScalarType::Bool, true, 0},
    Word{"ON", ScalarType::Bool, true, 0},       Word{"true", ScalarType::Bool, true, 0},
    Word{"True", ScalarType::Bool, true, 0},     Word{"TRUE", ScalarType::Bool, true, 0},
    Word{"n", ScalarType::Bool, false, 0},       Word{"N", ScalarType::Bool, false, 0},
    Word{"no", ScalarType::Bool, false, 0},      Word{"No", ScalarType::Bool, false, 0},
    Word{"NO", ScalarType::Bool, false, 0},      Word{"off", ScalarType::Bool, false, 0},
    Word{"Off", ScalarType::Bool, false, 0},     Word{"OFF", ScalarType::Bool, false, 0},
    Word{"false", ScalarType::Bool, false, 0},   Word{"False", ScalarType::Bool, false, 0},
    Word{"FALSE", ScalarType::Bool, false, 0},   Word{".nan", ScalarType::Float, false, kNaN},
    Word{".NaN", ScalarType::Float, false, kNaN}, Word{".NAN", ScalarType::Float, false, kNaN},
    Word{".inf", ScalarType::Float, false, kInf}, Word{".Inf", ScalarType::Float, false, kInf},
    Word{".INF", ScalarType::Float, false, kInf}, Word{"+.inf", ScalarType::Float, false, kInf},
    Word{"+.Inf", ScalarType::Float, false, kInf}, Word{"+.INF", ScalarType::Float, false, kInf},
    Word{"-.inf", ScalarType::Float, false, -kInf}, Word{"-.Inf", ScalarType::Float, false, -kInf},
    Word{"-.INF", ScalarType::Float, false, -kInf},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Integer literal with optional sign and base prefix (0x, 0o, 0b, leading 0
// for octal). Sets magnitude; false when malformed or above 2^64-1.
bool parseMagnitude(std::string_view s, uint64_t& magnitude) {
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') base = 16, s.remove_prefix(2);
    else if (p == 'o' || p == 'O') base = 8, s.remove_prefix(2);
    else if (p == 'b' || p == 'B') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  magnitude = v;
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksLikeFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == start) return false;
  } else {
    size_t start = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == start) return false;
    if (i < n && s[i] == '.') {
      ++i;
      while (i < n && isDigit(s[i])) ++i;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t start = i;
    while (i < n && isDigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == n;
}

// Parses a text already known to match looksLikeFloat; false on overflow.
bool parseFloat(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [end, ec] = FromChars(s.data(), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow does not read as a number.
    size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos && s.substr(e + 1).starts_with('-')) {
      out = s.starts_with('-') ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  return ec == std::errc() && end == s.data() + s.size();
}

bool resolveNumber(std::string_view in, Scalar& out) {
  std::string plain;
  std::string_view s = in;
  if (in.find('_') != std::string_view::npos) {
    plain.reserve(in.size());
    for (char c : in)
      if (c != '_') plain += c;
    s = plain;
  }
  bool negative = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (parseMagnitude(digits, magnitude)) {
    constexpr uint64_t kMaxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative && magnitude <= kMaxPositive + 1) {
      out.type = ScalarType::Int;
      out.integer = magnitude == kMaxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                                  : -int64_t(magnitude);
      return true;
    }
    if (!negative && magnitude <= kMaxPositive) {
      out.type = ScalarType::Int;
      out.integer = int64_t(magnitude);
      return true;
    }
    if (!negative && s[0] != '+') {
      out.type = ScalarType::Uint;
      out.unsigned_integer = magnitude;
      return true;
    }
  }
  if (looksLikeFloat(s) && parseFloat(s, out.floating)) {
    out.type = ScalarType::Float;
    return true;
  }
  return false;
}

// \.[0-9]+([eE][-+]?[0-9]+)?, the floats written without a leading digit.
bool resolveDotFloat(std::string_view in, Scalar& out) {
  if (!looksLikeFloat(in) || in[0] != '.') return false;
  if (!parseFloat(in, out.floating)) return false;
  out.type = ScalarType::Float;
  return true;
}

// Reads 1 to max digits at s[i]; false when none.
bool readNumber(std::string_view s, size_t& i, size_t max, int& value) {
  size_t start = i;
  value = 0;
  while (i < s.size() && i - start < max && isDigit(s[i])) value = value * 10 + (s[i++] - '0');
  return i > start;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) return ++i, true;
  return false;
}

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Scalar ResolvePlain(std::string_view text) {
  Scalar out;
  char first = text.empty() ? 'N' : text[0];
  // Only these first characters can start a non-text scalar.
  static constexpr std::string_view kWordStarts = "yYnNtTfFoO~.+-";
  bool digit = isDigit(first);
  if (!digit && kWordStarts.find(first) == std::string_view::npos) return out;
  bool numeric = digit || first == '+' || first == '-' || first == '.';
  // The table's words are at most five characters long.
  if (!numeric && text.size() > 5) return out;
  for (const Word& word : kWords) {
    if (word.text == text) {
      out.type = word.type;
      out.boolean = word.boolean;
      out.floating = word.floating;
      return out;
    }
  }
  if (first == '.') {
    if (!resolveDotFloat(text, out)) out = Scalar{};
    return out;
  }
  if (digit || first == '+' || first == '-') {
    if (!resolveNumber(text, out)) out = Scalar{};
  }
  return out;
}

bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  int year, month, day;
  if (!(readNumber(s, i, 4, year) && i == 4 && expect(s, i, '-') && readNumber(s, i, 2, month) &&
        expect(s, i, '-') && readNumber(s, i, 2, day)))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return false;
  if (i == s.size()) return true;
  bool zoned = s[i] == 'T' || s[i] == 't';
  if (!zoned && s[i] != ' ') return false;
  ++i;
  int hour, minute, second;
  if (!(readNumber(s, i, 2, hour) && expect(s, i, ':') && readNumber(s, i, 2, minute) &&
        expect(s, i, ':') && readNumber(s, i, 2, second)))
    return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
  }
  if (!zoned) return i == s.size();
  if (expect(s, i, 'Z')) return i == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    int zh, zm;
    size_t start = i;
    if (!readNumber(s, i, 2, zh) || i - start != 2 || !expect(s, i, ':')) return false;
    start = i;
    if (!readNumber(s, i, 2, zm) || i - start != 2) return false;
    return i == s.size() && zh < 24 && zm < 60;
  }
  return false;
}

// [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?
bool IsBase60(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !isDigit(s[i])) return false;
  while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < n && isDigit(s[i]) && i - start < 2) ++i;
    size_t len = i - start;
    if (len == 0 || (len == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

bool PlainKeepsText(std::string_view text) {
  if (ResolvePlain(text).type != ScalarType::Text) return false;
  // Timestamps and base-60 numbers start with a digit or a sign.
  char first = text.empty() ? ' ' : text[0];
  if (isDigit(first) || first == '+' || first == '-')
    return !IsTimestamp(text) && !IsBase60(text);
  return text != "<<";
}

std::optional<std::string> ScalarText(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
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
