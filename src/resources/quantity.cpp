/*
 * Turns quantity text into an exact decimal, held as a string of digits and a power of ten, and
 * back into text with a suffix. Parse takes off the sign, joins the digits on both sides of the
 * point, then folds in the suffix: decimal ones shift the scale, binary ones multiply the digits.
 * String relies on limits Parse has set: no leading zeros, at most nine decimal places, and no
 * binary format for non-zero amounts under one. The helpers do long arithmetic on digit strings,
 * so big numbers keep their precision.
 */
#include "resources/quantity.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/strings.h"

namespace morlo::resources {
namespace {

constexpr std::string_view kFormatError =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";

// A suffix stands for base to the power exponent, so Mi is 2^20 and m is 10^-3.
struct Suffix {
  std::string_view text;
  int base;
  int exponent;
};

// Exponents of base 2 have to be multiples of ten, because Parse applies them as exponent / 10
// multiplications by 1024.
constexpr Suffix kSuffixes[] = {
    {"Ki", 2, 10}, {"Mi", 2, 20}, {"Gi", 2, 30}, {"Ti", 2, 40}, {"Pi", 2, 50}, {"Ei", 2, 60},
    {"n", 10, -9}, {"u", 10, -6}, {"m", 10, -3}, {"", 10, 0},   {"k", 10, 3},  {"M", 10, 6},
    {"G", 10, 9},  {"T", 10, 12}, {"P", 10, 15}, {"E", 10, 18},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zeros alone, or an empty string, become "0", the one form of zero that IsZero recognises.
std::string stripLeadingZeros(std::string s) {
  size_t nz = s.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  return s.substr(nz);
}

// Decimal digit strings as unsigned integers.
std::string multiplySmall(const std::string& a, unsigned m) {
  std::string out(a.size() + 12, '0');
  unsigned long long carry = 0;
  size_t pos = out.size();
  for (size_t i = a.size(); i-- > 0;) {
    unsigned long long v = (unsigned long long)(a[i] - '0') * m + carry;
    out[--pos] = char('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    out[--pos] = char('0' + carry % 10);
    carry /= 10;
  }
  return stripLeadingZeros(out.substr(pos));
}

// a / d, with the remainder.
std::string divideSmall(const std::string& a, unsigned d, unsigned& remainder) {
  std::string out;
  unsigned long long r = 0;
  for (char c : a) {
    r = r * 10 + (c - '0');
    // r was below d before this digit came in, so the quotient is 0 to 9 and fits one character.
    out += char('0' + r / d);
    r %= d;
  }
  remainder = unsigned(r);
  return stripLeadingZeros(out);
}

// Length decides first, which is right only while neither string has leading zeros.
int compareMagnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string addOne(std::string a) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != '9') {
      ++a[i];
      return a;
    }
    a[i] = '0';
  }
  // Reached only when the whole number was nines: 999 has become 000 and turns into 1000.
  a.insert(a.begin(), '1');
  return a;
}

}  // namespace

Result<Quantity> Quantity::Parse(std::string_view str) {
  str = TrimSpace(str);
  if (str.empty()) return Fail(std::string(kFormatError));
  size_t pos = 0;
  bool negative = false;
  if (str[0] == '+' || str[0] == '-') negative = str[pos++] == '-';
  size_t numStart = pos;
  while (pos < str.size() && isDigit(str[pos])) ++pos;
  std::string_view num = str.substr(numStart, pos - numStart);
  std::string_view denom;
  if (pos < str.size() && str[pos] == '.') {
    size_t denomStart = ++pos;
    while (pos < str.size() && isDigit(str[pos])) ++pos;
    denom = str.substr(denomStart, pos - denomStart);
  }
  // One side of the point may be missing, so "5." and ".5" pass while "." and "k" fail.
  if (num.empty() && denom.empty()) return Fail(std::string(kFormatError));

  // The suffix: letters, then an optional signed exponent.
  std::string_view suffix = str.substr(pos);
  size_t s = 0;
  while (s < suffix.size() && std::string_view("eEinumkKMGTP").find(suffix[s]) != std::string_view::npos) ++s;
  if (s < suffix.size() && (suffix[s] == '+' || suffix[s] == '-')) ++s;
  while (s < suffix.size() && isDigit(suffix[s])) ++s;
  if (s != suffix.size()) return Fail(std::string(kFormatError));

  int base = 10;
  long long exponent = 0;
  Format format = Format::DecimalSI;
  bool known = false;
  // The table goes first, so a lone E means 10^18 and only a longer suffix such as E3 is read as
  // an exponent.
  for (const Suffix& candidate : kSuffixes) {
    if (candidate.text == suffix) {
      base = candidate.base;
      exponent = candidate.exponent;
      format = base == 2 ? Format::BinarySI : Format::DecimalSI;
      known = true;
      break;
    }
  }
  if (!known && suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    std::string_view e = suffix.substr(1);
    // from_chars takes a minus sign but not a plus.
    if (e[0] == '+') e.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), value);
    if (ec == std::errc() && end == e.data() + e.size()) {
      exponent = value;
      format = Format::DecimalExponent;
      known = true;
    }
  }
  if (!known) return Fail("unable to parse quantity's suffix");

  Quantity q;
  q.format_ = format;
  q.digits_ = stripLeadingZeros(std::string(num) + std::string(denom));
  // 1.5k gives digits 15 and scale 1, then 1 - 3 = -2, which is 15 * 10^2.
  q.scale_ = static_cast<long long>(denom.size());
  if (base == 10) {
    q.scale_ -= exponent;
  } else {
    for (long long i = 0; i < exponent / 10; ++i) q.digits_ = multiplySmall(q.digits_, 1024);
  }

  // Non-zero amounts below a nano round up to the next nano, away from zero.
  if (q.scale_ > 9) {
    long long cut = q.scale_ - 9;
    bool dropped = false;
    // The cut can take all the digits: 1e-12 has one digit and a cut of 3, so it becomes 0 and is
    // then raised to 1, a single nano.
    if (cut >= static_cast<long long>(q.digits_.size())) {
      dropped = q.digits_ != "0";
      q.digits_.assign(1, '0');
    } else {
      // For 0.0000000001Ki the digits are 1024 at scale 10; 102 stay, the 4 is dropped, and the
      // result is 103n.
      size_t keep = q.digits_.size() - static_cast<size_t>(cut);
      dropped = q.digits_.find_first_not_of('0', keep) != std::string::npos;
      q.digits_ = stripLeadingZeros(q.digits_.substr(0, keep));
    }
    if (dropped) q.digits_ = addOne(q.digits_);
    q.scale_ = 9;
  }
  if (q.format_ == Format::BinarySI) {
    // Binary amounts are capped at the largest 64-bit integer; below one
    // they are shown in decimal.
    std::string whole = q.scale_ > 0 && q.digits_.size() > size_t(q.scale_)
                            ? q.digits_.substr(0, q.digits_.size() - size_t(q.scale_))
                            : q.scale_ > 0 ? "0" : q.digits_;
    if (compareMagnitude(whole, "9223372036854775807") >= 0 && q.digits_ != "0") {
      q.digits_ = "9223372036854775807";
      q.scale_ = 0;
    }
    // String subtracts the scale from the digit count of binary amounts, and this change of format
    // keeps that from wrapping below zero.
    if (whole == "0" && q.digits_ != "0") q.format_ = Format::DecimalSI;
  }
  q.negative_ = negative && q.digits_ != "0";
  return q;
}

std::string Quantity::String() const {
  if (IsZero()) return "0";
  std::string sign = negative_ ? "-" : "";
  Format format = format_;
  std::string digits = digits_;
  long long scale = scale_;

  if (format == Format::BinarySI) {
    bool integral = scale <= 0 || digits.find_first_not_of('0', digits.size() - size_t(scale)) == std::string::npos;
    std::string whole = scale <= 0 ? digits + std::string(size_t(-scale), '0')
                                   : digits.substr(0, digits.size() - size_t(scale));
    // 1.1Ki is 1126.4, not whole, and comes out as 1126400m; 0.5Ki is 512, under 1024, and comes
    // out as 512.
    if (!integral || compareMagnitude(stripLeadingZeros(whole), "1024") < 0) {
      format = Format::DecimalSI;
    } else {
      std::string amount = stripLeadingZeros(whole);
      int power = 0;
      for (;;) {
        unsigned remainder = 0;
        std::string next = divideSmall(amount, 1024, remainder);
        // Divides only while nothing is lost: 1024Mi ends as 1Gi, while 1536Mi stops at 1536Mi.
        // Power 6 is the last entry of kBinary.
        if (remainder != 0 || power == 6) break;
        amount = next;
        ++power;
      }
      static constexpr std::string_view kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
      return sign + amount + std::string(kBinary[power]);
    }
  }

  // mantissa * 10^exponent with the exponent a multiple of three.
  long long exponent = -scale;
  // The zero check at the top guarantees that there is a non-zero digit to find.
  size_t zeros = digits.size() - 1 - digits.find_last_not_of('0');
  digits.resize(digits.size() - zeros);
  exponent += static_cast<long long>(zeros);
  // The remainder of a negative number is not positive in C++, hence the added 3. For 0.5 the
  // exponent is -1 and rest is 2, so 5 becomes 500 with exponent -3, written 500m.
  long long rest = ((exponent % 3) + 3) % 3;
  digits.append(size_t(rest), '0');
  exponent -= rest;

  if (format == Format::DecimalExponent) {
    std::string out = sign;
    out += digits;
    if (exponent != 0) {
      out += 'e';
      out += std::to_string(exponent);
    }
    return out;
  }
  // E is the largest suffix, so higher powers turn back into zeros: 1000E stays 1000E.
  if (exponent > 18) {
    digits.append(size_t(exponent - 18), '0');
    exponent = 18;
  }
  static constexpr std::string_view kDecimal[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
  // Parse keeps the scale at 9 or less, so the exponent is between -9 and 18 here and the index
  // between 0 and 9.
  return sign + digits + std::string(kDecimal[(exponent + 9) / 3]);
}

}  // namespace morlo::resources
