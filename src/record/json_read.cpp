// The JSON reader. It follows Go's decoder where that shows (its error
// texts, invalid UTF-8 read as U+FFFD) and scans strings in runs rather
// than byte by byte: reading the token cache is the path taken before every
// API call, and its bulk is long token texts.

#include <charconv>
#include <cstdint>

#include "record/json_escapes.h"
#include "record/json_text.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::jsontext {
namespace {

// Deep enough for any real answer; bounded because a callback body can come
// from any local web page and recursion must not exhaust the stack.
constexpr int kMaxDepth = 1000;

template <class Json>
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<Json> Document() {
    SkipSpace();
    if (pos_ == s_.size()) return Fail("unexpected end of JSON input");
    Json v;
    if (!Value(v, 0)) return Fail(error_);
    SkipSpace();
    if (pos_ != s_.size()) return Fail(Invalid("after top-level value"));
    return v;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  static std::string QuoteChar(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    static const std::pair<char, const char*> named[] = {{'\a', "a"}, {'\b', "b"}, {'\f', "f"}, {'\n', "n"},
                                                         {'\r', "r"}, {'\t', "t"}, {'\v', "v"}};
    for (const auto& [ch, name] : named) {
      if (c == ch) return std::string("'\\") + name + "'";
    }
    static const char hex[] = "0123456789abcdef";
    return std::string("'\\x") + hex[u >> 4] + hex[u & 15] + "'";
  }

  std::string Invalid(const char* context) {
    if (pos_ >= s_.size()) return "unexpected end of JSON input";
    return "invalid character " + QuoteChar(s_[pos_]) + " " + context;
  }

  bool Error(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool Value(Json& out, int depth) {
    if (depth > kMaxDepth) return Error("exceeded max depth");
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    switch (s_[pos_]) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': return Literal("true", out, true);
      case 'f': return Literal("false", out, false);
      case 'n': return Literal("null", out, nullptr);
      default: return Number(out);
    }
  }

  bool Literal(std::string_view word, Json& out, Json value) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
      if (s_[pos_] != word[i]) {
        return Error(Invalid(("in literal " + std::string(word) + " (expecting '" + word[i] + "')").c_str()));
      }
    }
    out = std::move(value);
    return true;
  }

  bool Digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool Number(Json& out) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      Digits();
    } else {
      return Error(Invalid(pos_ == start ? "looking for beginning of value" : "in numeric literal"));
    }
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!Digits()) return Error(Invalid("after decimal point in numeric literal"));
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return Error(Invalid("in exponent of numeric literal"));
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integer) {
      int64_t i;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        out = i;
        return true;
      }
    }
    double d;
    auto r = FromChars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return Error("json: cannot unmarshal number " + std::string(first, last));
    out = d;
    return true;
  }

  // The character of a two-character escape, or 0.
  static char Unescaped(char letter) {
    if (letter == '/') return '/';
    for (auto [c, l] : kEscapes)
      if (l == letter) return c;
    return 0;
  }

  static int Hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v << 4 | d;
    }
    return v;
  }

  static void AppendRune(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool String(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      // A run of plain bytes is copied at once.
      size_t run = pos_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return Error(Invalid("in string literal"));
      if (c >= 0x80) {
        Rune rune = DecodeRune(s_, pos_);
        size_t n = rune.code < 0 ? 0 : rune.length;
        if (n == 0) {
          out += "\xEF\xBF\xBD";
          ++pos_;
        } else {
          out.append(s_.data() + pos_, n);
          pos_ += n;
        }
        continue;
      }
      // An escape.
      ++pos_;
      if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
      char e = s_[pos_];
      if (char c = Unescaped(e)) {
        out += c;
        ++pos_;
        continue;
      }
      switch (e) {
        case 'u': {
          int cp = Hex4(s_, pos_ + 1);
          if (cp < 0) return Error(Invalid("in \\u hexadecimal character escape"));
          pos_ += 4;
          uint32_t rune = static_cast<uint32_t>(cp);
          if (rune >= 0xD800 && rune < 0xDC00) {
            // A high surrogate needs its low half; alone it reads as U+FFFD.
            int low = s_.substr(pos_ + 1, 2) == "\\u" ? Hex4(s_, pos_ + 3) : -1;
            if (low >= 0xDC00 && low < 0xE000) {
              rune = 0x10000 + ((rune - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
              pos_ += 6;
            } else {
              rune = 0xFFFD;
            }
          } else if (rune >= 0xDC00 && rune < 0xE000) {
            rune = 0xFFFD;
          }
          AppendRune(out, rune);
          break;
        }
        default: return Error(Invalid("in string escape code"));
      }
      ++pos_;
    }
  }

  bool Object(Json& out, int depth) {
    out = Json::object();
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size()) return Error("unexpected end of JSON input");
      if (s_[pos_] != '"') return Error(Invalid("looking for beginning of object key string"));
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Error(Invalid("after object key"));
      ++pos_;
      SkipSpace();
      Json value;
      if (!Value(value, depth + 1)) return false;
      out[key] = std::move(value);  // a repeated name: the last one wins
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return Error(Invalid("after object key:value pair"));
    }
  }

  bool Array(Json& out, int depth) {
    out = Json::array();
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      Json value;
      if (!Value(value, depth + 1)) return false;
      out.push_back(std::move(value));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return Error(Invalid("after array element"));
    }
  }
};

}  // namespace

template <class Json>
Result<Json> Read(std::string_view text) {
  return Reader<Json>(text).Document();
}

template Result<nlohmann::json> Read(std::string_view text);
template Result<nlohmann::ordered_json> Read(std::string_view text);

}  // namespace morlo::jsontext
