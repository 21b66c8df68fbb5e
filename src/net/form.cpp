#include "net/form.h"

#include "base/strings.h"
#include "net/url.h"

namespace morlo::http {

std::string EncodeForm(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

Values ParseQuery(std::string_view query) {
  Values values;
  for (const auto& pair : Split(query, "&")) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(std::string_view(pair).substr(0, eq));
    auto value = QueryUnescape(eq == std::string::npos ? "" : std::string_view(pair).substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  return values;
}

}  // namespace morlo::http
