/*
 * Names the JSON kind of a value; whatever matches no test, discarded and binary included, is
 * "null".
 */
#include "auth/json_decode.h"

namespace morlo::auth {

std::string JSONKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

}  // namespace morlo::auth
