// The key order of the canonical writer: character by character, a run of
// digits compared by its value, a non-letter before a letter.

#include <cstdint>
#include <string_view>
#include <vector>

#include "yaml/yaml.h"

namespace morlo::yaml {
namespace {

std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + len > s.size()) len = 1;
    char32_t r = len == 1 ? b : (b & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(len == 1 && b >= 0x80 ? 0xFFFD : r);
    i += len;
  }
  return out;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Letters: ASCII letters and, beyond ASCII, everything outside the common
// symbol and punctuation blocks. Keys are overwhelmingly ASCII.
bool isLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  struct Range { char32_t lo, hi; };
  static constexpr Range kNotLetters[] = {
      {0x80, 0xA9},     {0xAB, 0xB4},     {0xB6, 0xB9},     {0xBB, 0xBF},   {0xD7, 0xD7},
      {0xF7, 0xF7},     {0x2000, 0x2BFF}, {0x3000, 0x303F}, {0xD800, 0xF8FF}, {0xFE00, 0xFE6F},
      {0xFEFF, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FFFF},
  };
  for (const Range& r : kNotLetters)
    if (c >= r.lo && c <= r.hi) return false;
  return true;
}

template <class Text>
bool lessBy(const Text& a, const Text& b) {
  auto at = [](const Text& t, size_t i) { return static_cast<char32_t>(t[i]); };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char32_t ac = at(a, i), bc = at(b, i);
    if (ac == bc) continue;
    bool al = isLetter(ac), bl = isLetter(bc);
    if (al && bl) return ac < bc;
    if (al || bl) return bl;
    // Digits continuing a number that has a non-zero digit before them.
    uint64_t an = 0, bn = 0;
    if (ac == '0' || bc == '0') {
      for (size_t j = i; j-- > 0 && isDigit(at(a, j));) {
        if (at(a, j) != '0') {
          an = bn = 1;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    for (; ai < a.size() && isDigit(at(a, ai)); ++ai) an = an * 10 + (at(a, ai) - '0');
    for (; bi < b.size() && isDigit(at(b, bi)); ++bi) bn = bn * 10 + (at(b, bi) - '0');
    if (an != bn) return int64_t(an) < int64_t(bn);
    if (ai != bi) return ai < bi;
    return ac < bc;
  }
  return a.size() < b.size();
}

struct Bytes {
  std::string_view s;
  size_t size() const { return s.size(); }
  unsigned char operator[](size_t i) const { return static_cast<unsigned char>(s[i]); }
};

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool KeyLess(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return lessBy(Bytes{a}, Bytes{b});
  return lessBy(codePoints(a), codePoints(b));
}

}  // namespace morlo::yaml
