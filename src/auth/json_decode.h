#pragma once
// Decoding a JSON object into a record through a table of fields, the way
// the provider's answers and the cache files are read: unnamed members are
// ignored, names match without regard to case, null leaves a field alone, and
// a member of the wrong type is skipped while the others are still decoded
// (the first such problem is reported at the end).

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "auth/time.h"
#include "base/error.h"
#include "base/json_text.h"

namespace morlo::auth {

// What went wrong with one member: the empty text when it was taken.
using MemberProblem = std::string;

template <class R>
struct FieldDecoder {
  std::string key;
  std::string goType;
  std::function<bool(R&, nlohmann::json&)> set;  // false: wrong type; may take the value
};


template <class R>
FieldDecoder<R> TextField(std::string key, std::string R::*field) {
  return {std::move(key), "string", [field](R& r, nlohmann::json& v) {
            if (!v.is_string()) return false;
            r.*field = std::move(v.get_ref<std::string&>());
            return true;
          }};
}

template <class R>
FieldDecoder<R> Int32Field(std::string key, int32_t R::*field) {
  return {std::move(key), "int32", [field](R& r, nlohmann::json& v) {
            if (v.is_number_integer() || v.is_number_unsigned()) {
              if (v.is_number_unsigned() && v.get<uint64_t>() > INT32_MAX) return false;
              int64_t n = v.get<int64_t>();
              if (n < INT32_MIN || n > INT32_MAX) return false;
              r.*field = static_cast<int32_t>(n);
              return true;
            }
            return false;
          }};
}

template <class R>
FieldDecoder<R> TimeField(std::string key, Time R::*field) {
  return {std::move(key), "time.Time", [field](R& r, nlohmann::json& v) {
            if (!v.is_string()) return false;
            auto t = ParseRFC3339(v.get_ref<const std::string&>());
            if (!t) return false;
            r.*field = *t;
            return true;
          }};
}

template <class R>
FieldDecoder<R> MapField(std::string key, nlohmann::json R::*field) {
  return {std::move(key), "map[string]interface {}", [field](R& r, nlohmann::json& v) {
            if (!v.is_object()) return false;
            r.*field = std::move(v);
            return true;
          }};
}

template <class R>
FieldDecoder<R> TextListField(std::string key, std::vector<std::string> R::*field) {
  return {std::move(key), "[]string", [field](R& r, nlohmann::json& v) {
            if (!v.is_array()) return false;
            std::vector<std::string> list;
            for (const auto& e : v) {
              if (!e.is_string()) return false;
              list.push_back(e.get<std::string>());
            }
            r.*field = std::move(list);
            return true;
          }};
}

template <class R>
Result<> DecodeInto(std::string_view text, std::string_view typeName, const std::vector<FieldDecoder<R>>& fields,
                    R& r) {
  auto doc = jsontext::Read<nlohmann::json>(text);
  if (!doc) return Fail(doc.error());
  if (doc->is_null()) return {};
  if (!doc->is_object()) {
    return Fail("json: cannot unmarshal " + jsontext::TypeName(*doc) + " into Go value of type " + std::string(typeName));
  }
  std::string problem;
  for (auto& [key, value] : doc->items()) {
    const FieldDecoder<R>* match = nullptr;
    for (const auto& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (!match) {
      for (const auto& f : fields) {
        if (f.key.size() == key.size() &&
            std::equal(key.begin(), key.end(), f.key.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          match = &f;
          break;
        }
      }
    }
    if (!match || value.is_null()) continue;
    if (!match->set(r, value) && problem.empty()) {
      std::string type(typeName);
      problem = "json: cannot unmarshal " + jsontext::TypeName(value) + " into Go struct field " +
                type.substr(type.find('.') + 1) + "." + key + " of type " + match->goType;
    }
  }
  if (!problem.empty()) return Fail(problem);
  return {};
}

}  // namespace morlo::auth
