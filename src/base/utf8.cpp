#include "base/utf8.h"

namespace morlo {

Rune DecodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || i + len > s.size()) return {-1, 1};
  int32_t r = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : DecodeRune(s, i).length;
  }
  return n;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.code < 0) return false;
    i += r.length;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.code < 0) out += "\xEF\xBF\xBD";
    else out.append(s, i, r.length);
    i += r.length;
  }
  return out;
}

namespace {

bool IsBidiControl(int32_t r) { return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069); }

}  // namespace

std::string EscapeControls(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.code < 0) {
      // A stray byte from 0x80 to 0x9F is a C1 control to a terminal
      // that does not speak UTF-8.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if ((r.code >= 0x80 && r.code <= 0x9F) || IsBidiControl(r.code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r.code >> shift) & 15];
    } else {
      out.append(s.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

std::string EscapeLine(std::string_view s) {
  size_t lf = s.find('\n');
  if (lf == std::string_view::npos) return EscapeControls(s);
  return EscapeControls(s.substr(0, lf)) + "...";
}

}  // namespace morlo
