/*
 * Helpers the commands share: one turns a result into an exit status, the other resolves an
 * argument to a namespace and name.
 */
#include "client/util.h"

namespace morlo::client {

int CheckErr(const Result<>& result, std::ostream& err) {
  if (result) return 0;
  err << result.error().What() << "\n";
  err.flush();
  return 1;
}

std::pair<std::string, std::string> ParseNamespacedName(std::string_view s, std::string_view defaultNamespace) {
  // Later slashes stay in the name: a/b/c gives a and b/c.
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return {std::string(defaultNamespace), std::string(s)};
  return {std::string(s.substr(0, slash)), std::string(s.substr(slash + 1))};
}

}  // namespace morlo::client
