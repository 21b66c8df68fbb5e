#pragma once
// Documents from JSON values by per-type field tables (sink.h writes them
// by the same tables): the keys, their order and when a key is left out. Reading matches keys exactly,
// else without regard to letter case, and ignores keys no field has.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/strings.h"

namespace morlo::resources {

using Json = nlohmann::ordered_json;

// When a field is written.
enum class Omit {
  Never,  // always written; an absent value as null
  Empty,  // left out when empty text, zero, false, absent, or an empty list or map
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Omit omit;
};

// A member whose own fields stand in the enclosing object.
template <class T, class M>
struct Inline {
  M T::*member;
};

// Each document type specialises Schema with its name and its fields:
//   template <> struct Schema<X> { static constexpr std::string_view name = "X";
//                                  static constexpr auto fields = std::tuple{...}; };
template <class T>
struct Schema;

template <class T>
concept Described = requires { Schema<T>::fields; };

// A value that carries its own JSON form (quantities, times, int-or-string).
template <class T>
struct Codec;

template <class T>
concept Coded = requires(const T& v, const Json& j, T& out) {
  { Codec<T>::Encode(v) } -> std::same_as<Json>;
  { Codec<T>::Decode(j, out) } -> std::same_as<Result<void>>;
  { Codec<T>::Empty(v) } -> std::same_as<bool>;
};

namespace codec {

// Where a decode failure happened, for its message: "Type.key.key".
struct Path {
  std::string_view type;
  std::vector<std::string_view> keys;
  std::string Text() const {
    std::string out(type);
    for (std::string_view k : keys) {
      out += '.';
      out += k;
    }
    return out;
  }
};

Error Mismatch(const Json& j, const Path& path, std::string_view type);

Result<void> DecodeText(const Json& j, std::string& out, const Path& path);
Result<void> DecodeBool(const Json& j, bool& out, const Path& path);
Result<void> DecodeInt(const Json& j, int64_t min, int64_t max, int64_t& out, const Path& path,
                       std::string_view type);

template <class V> Result<void> decodeValue(const Json& j, V& out, Path& path);
template <class V> bool isEmpty(const V& v);

// --- empty ---
inline bool emptyOf(const std::string& v) { return v.empty(); }
inline bool emptyOf(bool v) { return !v; }
inline bool emptyOf(int32_t v) { return v == 0; }
inline bool emptyOf(int64_t v) { return v == 0; }
template <class V> bool emptyOf(const std::optional<V>& v) { return !v.has_value(); }
template <class V> bool emptyOf(const std::vector<V>& v) { return v.empty(); }
template <class V> bool emptyOf(const std::map<std::string, V>& v) { return v.empty(); }
template <Described V> bool emptyOf(const V&) { return false; }
template <Coded V> bool emptyOf(const V& v) { return Codec<V>::Empty(v); }
inline bool emptyOf(const Json& v) { return v.is_null(); }

template <class V>
bool isEmpty(const V& v) {
  return emptyOf(v);
}

// --- decode ---
template <class T>
Result<void> decodeFields(const Json& j, T& out, Path& path);

inline Result<void> decodeOf(const Json& j, std::string& out, Path& path) { return DecodeText(j, out, path); }
inline Result<void> decodeOf(const Json& j, bool& out, Path& path) { return DecodeBool(j, out, path); }
inline Result<void> decodeOf(const Json& j, int32_t& out, Path& path) {
  int64_t v = 0;
  auto r = DecodeInt(j, INT32_MIN, INT32_MAX, v, path, "int32");
  if (r) out = static_cast<int32_t>(v);
  return r;
}
inline Result<void> decodeOf(const Json& j, int64_t& out, Path& path) {
  return DecodeInt(j, INT64_MIN, INT64_MAX, out, path, "int64");
}
inline Result<void> decodeOf(const Json& j, Json& out, Path&) {
  out = j;
  return {};
}
template <class V>
Result<void> decodeOf(const Json& j, std::optional<V>& out, Path& path) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  V v{};
  if (auto r = decodeValue(j, v, path); !r) return r;
  out = std::move(v);
  return {};
}
template <class V>
Result<void> decodeOf(const Json& j, std::vector<V>& out, Path& path) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return std::unexpected(Mismatch(j, path, "array"));
  out.resize(j.size());
  for (size_t i = 0; i < j.size(); ++i)
    if (auto r = decodeValue(j[i], out[i], path); !r) return r;
  return {};
}
template <class V>
Result<void> decodeOf(const Json& j, std::map<std::string, V>& out, Path& path) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(Mismatch(j, path, "map"));
  for (auto it = j.begin(); it != j.end(); ++it)
    if (auto r = decodeValue(it.value(), out[it.key()], path); !r) return r;
  return {};
}
template <Described V>
Result<void> decodeOf(const Json& j, V& out, Path& path) {
  if (j.is_null()) return {};
  if (!j.is_object()) return std::unexpected(Mismatch(j, path, Schema<V>::name));
  std::string_view outer = path.type;
  path.type = Schema<V>::name;
  auto r = decodeFields(j, out, path);
  path.type = outer;
  return r;
}
template <Coded V>
Result<void> decodeOf(const Json& j, V& out, Path&) {
  return Codec<V>::Decode(j, out);
}

template <class V>
Result<void> decodeValue(const Json& j, V& out, Path& path) {
  return decodeOf(j, out, path);
}

// Decodes the value of key into the field named key (exactly, or ignoring
// case when fold is set); false when no field has that name.
template <class T, class M>
bool decodeField(const Field<T, M>& f, T& out, std::string_view key, const Json& v, bool fold,
                 Path& path, Result<void>& result) {
  if (fold ? !EqualFold(f.key, key) : f.key != key) return false;
  path.keys.push_back(f.key);
  result = decodeValue(v, out.*(f.member), path);
  path.keys.pop_back();
  return true;
}

template <class T>
bool decodeKey(T& out, std::string_view key, const Json& v, bool fold, Path& path, Result<void>& result);

template <class T, class M>
bool decodeField(const Inline<T, M>& f, T& out, std::string_view key, const Json& v, bool fold,
                 Path& path, Result<void>& result) {
  return decodeKey(out.*(f.member), key, v, fold, path, result);
}

template <class T>
bool decodeKey(T& out, std::string_view key, const Json& v, bool fold, Path& path, Result<void>& result) {
  return std::apply([&](const auto&... f) { return (decodeField(f, out, key, v, fold, path, result) || ...); },
                    Schema<T>::fields);
}

// Keys apply in byte order, as a decoder reading the sorted JSON text
// would: of "IMAGE" and "image", "image" comes last and wins.
template <class T>
Result<void> decodeFields(const Json& j, T& out, Path& path) {
  std::vector<const std::pair<const std::string, Json>*> entries;
  entries.reserve(j.size());
  for (const auto& entry : j.template get_ref<const Json::object_t&>()) entries.push_back(&entry);
  if (!std::is_sorted(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; }))
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : entries) {
    Result<void> result;
    if (!decodeKey(out, entry->first, entry->second, false, path, result))
      decodeKey(out, entry->first, entry->second, true, path, result);
    if (!result) return result;
  }
  return {};
}

}  // namespace codec

// Fills a new T from a JSON value; the error names the offending field.
template <class T>
Result<T> Decode(const Json& j) {
  T out{};
  codec::Path path;
  if (auto r = codec::decodeValue(j, out, path); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace morlo::resources
