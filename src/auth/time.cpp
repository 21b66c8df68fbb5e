#include "auth/time.h"

#include <ctime>

#include "base/civil.h"
#include "platform/time.h"

namespace morlo::auth {
namespace {

void Digits(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(s.size()); i < width; ++i) out += '0';
  out += s;
}

bool ReadDigits(std::string_view s, size_t& pos, size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Time Time::From(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  return Time{sec, static_cast<int32_t>(rem)};
}

std::string FormatRFC3339(const Time& t) {
  std::tm tm{};
  long offset = 0;
  if (t.IsZero()) {
    tm.tm_year = 1 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
  } else {
    tm = LocalTime(t.seconds, offset);
  }
  std::string out;
  Digits(out, tm.tm_year + 1900LL, 4);
  out += '-';
  Digits(out, tm.tm_mon + 1, 2);
  out += '-';
  Digits(out, tm.tm_mday, 2);
  out += 'T';
  Digits(out, tm.tm_hour, 2);
  out += ':';
  Digits(out, tm.tm_min, 2);
  out += ':';
  Digits(out, tm.tm_sec, 2);
  if (t.nanos != 0) {
    std::string frac;
    Digits(frac, t.nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    out += offset < 0 ? '-' : '+';
    long a = offset < 0 ? -offset : offset;
    Digits(out, a / 3600, 2);
    out += ':';
    Digits(out, a / 60 % 60, 2);
  }
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day) || !Expect(s, pos, 'T') || !ReadDigits(s, pos, 2, hour) ||
      !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, minute) || !Expect(s, pos, ':') ||
      !ReadDigits(s, pos, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (Expect(s, pos, 'Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!ReadDigits(s, pos, 2, oh) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, om)) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int64_t days = DaysFromCivil(year, month, day);
  return Time{days * 86400 + hour * 3600 + minute * 60 + second - offset, static_cast<int32_t>(nanos)};
}

}  // namespace morlo::auth
