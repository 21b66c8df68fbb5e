#include "record/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "record/json_escapes.h"
#include "base/utf8.h"

namespace morlo::jsontext {

namespace {

// The letter of the two-character escape of each ASCII character, or 0.
constexpr auto kEscapeLetter = [] {
  std::array<char, 128> letters{};
  for (auto [c, letter] : kEscapes) letters[static_cast<unsigned char>(c)] = letter;
  return letters;
}();

template <class N>
void appendDigits(std::string& out, N v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (char letter = kEscapeLetter[c]) {
        out += '\\';
        out += letter;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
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

Result<> CheckFloat(double f) {
  if (std::isnan(f)) return Fail("json: unsupported value: NaN");
  if (std::isinf(f)) return Fail(std::string("json: unsupported value: ") + (f > 0 ? "+Inf" : "-Inf"));
  return {};
}

Result<> AppendFloat(std::string& out, double f) {
  if (auto r = CheckFloat(f); !r) return r;
  // The shortest digits that read back as f, laid out as Go does: plain
  // decimals (zero-padded, never the binary value's extra digits), and the
  // exponent form below 1e-6 and from 1e21 on.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // "-1.2345e+20"
  double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    size_t n = sci.size();
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 2] == '0') sci.erase(n - 2, 1);  // e-07 as e-7
    out += sci;
    return {};
  }
  bool negative = sci[0] == '-';
  size_t e = sci.find('e');
  std::string digits = sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
  std::erase(digits, '.');
  int point = std::stoi(sci.substr(e + 1)) + 1;  // digits before the decimal point
  if (negative) out += '-';
  if (a == 0) {
    out += '0';
  } else if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return {};
}

void Writer::value() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  newline(counts_.size());
}

void Writer::newline(size_t level) {
  if (!options_.indent) return;
  out_ += '\n';
  out_.append((level + static_cast<size_t>(depth_)) * static_cast<size_t>(options_.indent), ' ');
}

void Writer::open(char c) {
  value();
  out_ += c;
  counts_.push_back(0);
}

void Writer::close(char c) {
  size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0) newline(counts_.size());
  out_ += c;
}

void Writer::Key(std::string_view key) {
  value();
  AppendString(out_, key);
  out_ += options_.indent ? ": " : ":";
  afterKey_ = true;
}

void Writer::Text(std::string_view text) {
  value();
  AppendString(out_, text);
}

void Writer::Int(int64_t v) {
  if (options_.floatNumbers) return Float(static_cast<double>(v));
  value();
  appendDigits(out_, v);
}

void Writer::Uint(uint64_t v) {
  if (options_.floatNumbers) return Float(static_cast<double>(v));
  value();
  appendDigits(out_, v);
}

void Writer::Float(double v) {
  value();
  if (auto r = AppendFloat(out_, v); !r) {
    out_ += "null";
    if (status_) status_ = r;
  }
}

void Writer::Bool(bool v) {
  value();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  value();
  out_ += "null";
}

void Writer::Raw(std::string_view text) {
  value();
  out_ += text;
}

void Writer::Compact(std::string_view text) {
  value();
  if (!options_.indent) {
    out_ += text;
    return;
  }
  // Compact text from a Writer has no space outside its strings, so every
  // bracket, comma and colon outside them is structural.
  size_t level = counts_.size();
  out_.reserve(out_.size() + text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '"': {
        size_t end = i + 1;
        for (;;) {
          end = text.find_first_of("\\\"", end);
          if (end == std::string_view::npos) end = text.size() - 1;
          if (text[end] == '\\' && end + 1 < text.size()) {
            end += 2;
            continue;
          }
          break;
        }
        out_.append(text.substr(i, end - i + 1));
        i = end;
        break;
      }
      case '{':
      case '[':
        out_ += c;
        if (i + 1 < text.size() && (text[i + 1] == '}' || text[i + 1] == ']')) {
          out_ += text[++i];
        } else {
          newline(++level);
        }
        break;
      case '}':
      case ']':
        newline(--level);
        out_ += c;
        break;
      case ',':
        out_ += ',';
        newline(level);
        break;
      case ':':
        out_ += ": ";
        break;
      default: {
        size_t end = text.find_first_of("\"{}[],:", i);
        if (end == std::string_view::npos) end = text.size();
        out_.append(text.substr(i, end - i));
        i = end - 1;
      }
    }
  }
}

}  // namespace morlo::jsontext
