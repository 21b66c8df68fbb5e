#include "yaml/debug.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "yaml/yaml.h"

namespace morlo::yaml {

std::string GoSyntax(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  switch (value.type()) {
    case Json::value_t::null: return "<nil>";
    case Json::value_t::string: return Quote(value.get_ref<const std::string&>());
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned: return "0x" + [&] {
        char buf[32];
        snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value.get<uint64_t>()));
        return std::string(buf);
      }();
    case Json::value_t::number_float: {
      std::string s = FormatFloat(value.get<double>(), 64);
      if (s == ".inf") return "+Inf";
      if (s == "-.inf") return "-Inf";
      if (s == ".nan") return "NaN";
      return s;
    }
    case Json::value_t::array: {
      std::string out = "[]interface {}{";
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        out += GoSyntax(item);
      }
      return out + "}";
    }
    case Json::value_t::object: {
      std::vector<std::string> entries;
      std::vector<std::string> keys;
      for (const auto& [k, v] : value.items()) keys.push_back(k);
      std::sort(keys.begin(), keys.end());
      for (const std::string& k : keys) entries.push_back(Quote(k) + ":" + GoSyntax(value.at(k)));
      return "map[interface {}]interface {}{" + Join(entries, ", ") + "}";
    }
    default: return "<?>";
  }
}

}  // namespace morlo::yaml
