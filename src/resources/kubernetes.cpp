#include "resources/kubernetes.h"

#include <cstdio>

#include "base/civil.h"
#include "record/json_text.h"

#include "yaml/yaml.h"

namespace morlo::resources {
namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// RFC 3339 ("2023-06-22T10:09:43+02:00", fractions allowed) as UTC seconds.
Result<std::string> parseTime(std::string_view s) {
  auto bad = [&] { return Fail("parsing time " + Quote(s) + " as RFC 3339: invalid time"); };
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return bad();
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return bad();
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return bad();
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size() || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return bad();
  int64_t days = DaysFromCivil(year, month, day);
  int64_t y;
  int m, d;
  CivilFromDays(days, y, m, d);
  if (m != month || d != day) return bad();
  int64_t t = days * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  int64_t dayNumber = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long rest = t - dayNumber * 86400;
  CivilFromDays(dayNumber, y, m, d);
  char buf[64];
  snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d, rest / 3600,
           rest / 60 % 60, rest % 60);
  return std::string(buf);
}

// "json: cannot unmarshal number 1.5 into field ApplicationTemplate.replicas of type int32".
Error documentProblem(const std::vector<record::Problem>& problems) {
  const record::Problem& p = problems.front();
  if (p.error) return *p.error;
  std::string what = p.got;
  if (!p.literal.empty()) what += " " + p.literal;
  std::string fields = record::PathText(p.path, record::PathForm::Members);
  std::string where = fields.empty() ? "value" : "field " + std::string(p.record) + fields;
  return Error("json: cannot unmarshal " + what + " into " + where + " of type " + std::string(p.want));
}

}  // namespace

// Where text is expected, numbers and booleans are taken as their text;
// a whole float is an integer (YAML's 1.0 and 1e3).
const record::Rules<Json>& DocumentRules() {
  static const record::Rules<Json> rules{
      .scalarText = yaml::ScalarText,
      .wholeFloatsAsIntegers = true,
      .report = documentProblem,
  };
  return rules;
}

}  // namespace morlo::resources

namespace morlo::record {

using resources::Json;

Json Codec<resources::Quantity>::Encode(const resources::Quantity& q) { return q.String(); }

// Quantities come as text or as a bare number.
Result<bool> Codec<resources::Quantity>::Decode(const Json& j, resources::Quantity& out) {
  std::string text;
  if (j.is_null()) {
    out = resources::Quantity();
    return true;
  }
  if (j.is_string()) text = j.get<std::string>();
  else if (j.is_number_float()) (void)jsontext::AppendFloat(text, j.get<double>());
  else if (j.is_number()) text = j.dump();
  else return Fail("quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'");
  auto q = resources::Quantity::Parse(text);
  if (!q) return std::unexpected(q.error());
  out = *q;
  return true;
}

Json Codec<resources::k8s::Time>::Encode(const resources::k8s::Time& t) {
  return t.utc.empty() ? Json(nullptr) : Json(t.utc);
}

Result<bool> Codec<resources::k8s::Time>::Decode(const Json& j, resources::k8s::Time& out) {
  if (j.is_null()) {
    out = {};
    return true;
  }
  if (!j.is_string()) return false;
  auto t = resources::parseTime(j.get<std::string>());
  if (!t) return std::unexpected(t.error());
  out.utc = *t;
  return true;
}

Json Codec<resources::k8s::IntOrString>::Encode(const resources::k8s::IntOrString& v) {
  return v.is_string ? Json(v.text) : Json(v.number);
}

// A number is read as a value of its own ("... into value of type int32").
Result<bool> Codec<resources::k8s::IntOrString>::Decode(const Json& j, resources::k8s::IntOrString& out) {
  out = {};
  if (j.is_null()) return true;
  if (j.is_string()) {
    out.is_string = true;
    out.text = j.get<std::string>();
    return true;
  }
  auto number = record::Decode<int32_t>(j, resources::DocumentRules());
  if (!number) return std::unexpected(number.error());
  out.number = *number;
  return true;
}

}  // namespace morlo::record
