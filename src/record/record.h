#pragma once
// JSON values into our own records, by per-type field tables: the one
// decoder for provider answers, token caches, the update schema, the
// configuration, documents and the edit file (the same tables write them,
// record_writer.h). Its rules are those of Go's decoder:
// members apply in byte order of their names; a name matches its field
// exactly, else regardless of letter case; unknown members are dropped;
// null resets lists, maps and optional values and leaves other fields
// alone; a member of the wrong type is skipped and noted while the rest is
// still decoded, so a lenient caller can keep what was readable. What the
// callers differ in (scalars taken as text, a lone value taken as a list,
// keys matched exactly, the wording of problems) is in their Rules.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "record/json_text.h"
#include "base/strings.h"

namespace morlo::record {

// When a writer leaves a field out.
enum class Omit {
  Never,  // always written; an absent value as null
  Empty,  // left out when empty text, zero, false, absent, or an empty list or map
  Null,   // written as null when empty, as Go writes a list it never made
};

// A member of T under a JSON key. `type` names the member's type in
// problems where the caller's words differ from the default ones; a JSON
// value member declared "map[...]" takes only objects.
template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Omit omit = Omit::Never;
  std::string_view type = {};
};

// A member whose own fields stand in the enclosing object.
template <class T, class M>
struct Inline {
  M T::*member;
};

// Each record type has a Schema: its name in problems and its fields,
// declared at global scope or in namespace morlo by
//   MORLO_RECORD(ns::X, "X", Field{"key", &T::member}, Field{"other", &T::other, Omit::Empty}, Inline{&T::base});
template <class T>
struct Schema;

#define MORLO_RECORD(Type, Name, ...)                     \
  template <>                                             \
  struct morlo::record::Schema<Type> {                    \
    using T = Type;                                       \
    static constexpr std::string_view name = Name;        \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

template <class T>
concept Described = requires { Schema<T>::fields; };

// A value with its own JSON form specialises Codec with its `name` and
//   static Result<bool> Decode(const Json& j, T& out);
// false for a value of the wrong type, an error for a value it cannot
// take (reported as it is); writers also use Encode and Empty.
template <class T>
struct Codec;

template <class T>
concept Coded = requires { Codec<T>::name; };

// One step from the root to a problem: a member, or an element of a list.
struct Step {
  std::string_view key;  // empty for a list element
  size_t index = 0;
};

struct Problem {
  std::string got;             // the JSON type found: "string", "number", ...
  std::string literal;         // the number found where a number did not fit
  std::string_view want;       // the type expected
  bool wantRecord = false;     // an object was expected
  std::string_view record;     // the record being decoded
  std::vector<Step> path;      // from the root
  std::optional<Error> error;  // a value's own failure, reported as it is
};

// How a problem's path reads in its text.
enum class PathForm {
  Members,  // ".spec.replicas": each member after a dot, list elements left out, as Go names a field
  Places,   // "endpoints[0].name": members joined by dots, list elements as [index]
};
std::string PathText(const std::vector<Step>& path, PathForm form);

template <class Json>
struct Rules {
  // The text of a number or boolean where text is expected; none: text only.
  std::optional<std::string> (*scalarText)(const Json&) = nullptr;
  bool wholeFloatsAsIntegers = false;  // 1.0 or 1e3 where an integer is expected
  bool loneValueAsList = false;        // a value where a list is expected is a list of one; {} is empty
  bool exactKeys = false;              // keys match exactly only; members apply in table order
  // The failure for the problems found (one at least).
  Error (*report)(const std::vector<Problem>&) = nullptr;
};

// An optional value kept on the heap: a large member that is seldom
// present costs one pointer in each element of a long list. Read and
// written as std::optional is.
template <class V>
class Box {
 public:
  Box() = default;
  Box(const Box& other) : value_(other.value_ ? std::make_unique<V>(*other.value_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<V>(*other.value_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  V& operator*() { return *value_; }
  const V& operator*() const { return *value_; }
  V* operator->() { return value_.get(); }
  const V* operator->() const { return value_.get(); }
  V& emplace() { return *(value_ = std::make_unique<V>()); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<V> value_;
};

namespace detail {
template <class V> struct IsOptional : std::false_type {};
template <class V> struct IsOptional<std::optional<V>> : std::true_type {};
template <class V> struct IsOptional<Box<V>> : std::true_type {};
template <class V> struct IsVector : std::false_type {};
template <class V> struct IsVector<std::vector<V>> : std::true_type {};
template <class V> struct IsMap : std::false_type {};
template <class V> struct IsMap<std::map<std::string, V>> : std::true_type {};
}  // namespace detail

template <class Json>
class Decoder {
 public:
  // Problems kept; past this, decoding stops (hostile input cannot fill memory).
  static constexpr size_t kMaxProblems = 100;

  // A consuming decoder takes strings and JSON values out of the tree it
  // is given, and frees each part once decoded: the caller owns the tree
  // and drops it afterwards, so a large document is not held twice.
  explicit Decoder(const Rules<Json>& rules, bool consume = false) : rules_(rules), consume_(consume) {}

  template <class V>
  void Value(const Json& j, V& out) {
    std::string_view type = std::exchange(fieldType_, {});
    if constexpr (std::is_same_v<V, std::string>) {
      if (j.is_null()) return;
      if (j.is_string()) {
        if (consume_) out = std::move(owned(j).template get_ref<std::string&>());
        else out = j.template get_ref<const std::string&>();
        return;
      }
      if (rules_.scalarText && !j.is_structured()) {
        if (auto text = rules_.scalarText(j)) {
          out = std::move(*text);
          return;
        }
      }
      mismatch(j, type, "string");
    } else if constexpr (std::is_same_v<V, bool>) {
      if (j.is_null()) return;
      if (j.is_boolean()) {
        out = j.template get<bool>();
        return;
      }
      mismatch(j, type, "bool");
    } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, int64_t>) {
      if (j.is_null()) return;
      if (auto v = integer(j, std::numeric_limits<V>::min(), std::numeric_limits<V>::max())) {
        out = static_cast<V>(*v);
        return;
      }
      mismatch(j, type, std::is_same_v<V, int32_t> ? "int32" : "int64", true);
    } else if constexpr (std::is_same_v<V, Json>) {
      // A JSON value takes anything, unless its field declares a map.
      if (type.starts_with("map[") && !j.is_object() && !j.is_null()) {
        mismatch(j, type, type);
        return;
      }
      if (consume_) out = std::move(owned(j));
      else out = j;
    } else if constexpr (detail::IsOptional<V>::value) {
      if (j.is_null()) {
        out.reset();
        return;
      }
      if (!out) out.emplace();
      fieldType_ = type;
      Value(j, *out);
    } else if constexpr (detail::IsVector<V>::value) {
      if (j.is_null()) {
        out.clear();
        return;
      }
      if (j.is_array()) {
        // Elements are made as they are decoded: the room reserved for a
        // long list is touched, and so takes memory, only as it fills,
        // while a consumed tree shrinks.
        out.clear();
        out.reserve(j.size());
        for (size_t i = 0; i < j.size() && !stopped_; ++i) {
          element(j[i], out.emplace_back(), i);
          release(j[i]);
        }
        out.resize(j.size());
        return;
      }
      if (rules_.loneValueAsList) {
        out.clear();
        if (j.is_object() && j.empty()) return;
        element(j, out.emplace_back(), 0);
        return;
      }
      mismatch(j, type, "array");
    } else if constexpr (detail::IsMap<V>::value) {
      if (j.is_null()) {
        out.clear();
        return;
      }
      if (!j.is_object()) {
        mismatch(j, type, "map");
        return;
      }
      out.clear();
      for (auto it = j.begin(); it != j.end() && !stopped_; ++it) {
        Value(it.value(), out[it.key()]);
        release(it.value());
      }
    } else if constexpr (Described<V>) {
      if (j.is_null()) return;
      if (!j.is_object()) {
        mismatch(j, type, Schema<V>::name, false, true);
        return;
      }
      std::string_view outer = std::exchange(record_, Schema<V>::name);
      members(j, out);
      record_ = outer;
    } else if constexpr (Coded<V>) {
      auto taken = Codec<V>::Decode(j, out);
      if (!taken) fail(std::move(taken.error()));
      else if (!*taken) mismatch(j, type, Codec<V>::name);
    } else {
      static_assert(sizeof(V) == 0, "no JSON form for this type");
    }
  }

  const std::vector<Problem>& Problems() const { return problems_; }

 private:
  template <class V>
  void element(const Json& j, V& out, size_t index) {
    path_.push_back({{}, index});
    Value(j, out);
    path_.pop_back();
  }

  template <class T>
  void members(const Json& j, T& out) {
    if (rules_.exactKeys) return fieldsInOrder(j, out);
    using Entry = typename Json::object_t::value_type;
    const auto& object = j.template get_ref<const typename Json::object_t&>();
    std::vector<const Entry*> entries;
    entries.reserve(object.size());
    for (const auto& entry : object) entries.push_back(&entry);
    auto byName = [](const Entry* a, const Entry* b) { return a->first < b->first; };
    if (!std::is_sorted(entries.begin(), entries.end(), byName)) std::sort(entries.begin(), entries.end(), byName);
    for (const Entry* entry : entries) {
      if (stopped_) return;
      if (!member(out, entry->first, entry->second, false)) member(out, entry->first, entry->second, true);
      release(entry->second);
    }
  }

  template <class T>
  void fieldsInOrder(const Json& j, T& out) {
    std::apply([&](const auto&... f) { (fieldInOrder(f, j, out), ...); }, Schema<T>::fields);
  }

  template <class T, class M>
  void fieldInOrder(const Field<T, M>& f, const Json& j, T& out) {
    if (stopped_) return;
    if (auto it = j.find(f.key); it != j.end()) {
      field(f, out, f.key, *it, false);
      release(*it);
    }
  }

  template <class T, class M>
  void fieldInOrder(const Inline<T, M>& f, const Json& j, T& out) {
    fieldsInOrder(j, out.*(f.member));
  }

  template <class T>
  bool member(T& out, std::string_view key, const Json& v, bool fold) {
    return std::apply([&](const auto&... f) { return (field(f, out, key, v, fold) || ...); }, Schema<T>::fields);
  }

  template <class T, class M>
  bool field(const Field<T, M>& f, T& out, std::string_view key, const Json& v, bool fold) {
    if (fold ? !EqualFold(f.key, key) : f.key != key) return false;
    path_.push_back({f.key});
    fieldType_ = f.type;
    Value(v, out.*(f.member));
    fieldType_ = {};
    path_.pop_back();
    return true;
  }

  template <class T, class M>
  bool field(const Inline<T, M>& f, T& out, std::string_view key, const Json& v, bool fold) {
    return member(out.*(f.member), key, v, fold);
  }

  std::optional<int64_t> integer(const Json& j, int64_t min, int64_t max) const {
    if (j.is_number_unsigned()) {
      uint64_t v = j.template get<uint64_t>();
      if (v <= static_cast<uint64_t>(max)) return static_cast<int64_t>(v);
    } else if (j.is_number_integer()) {
      int64_t v = j.template get<int64_t>();
      if (v >= min && v <= max) return v;
    } else if (j.is_number_float() && rules_.wholeFloatsAsIntegers) {
      double v = j.template get<double>();
      if (std::isfinite(v) && std::trunc(v) == v && v >= static_cast<double>(min) && v < -static_cast<double>(min)) {
        if (auto i = static_cast<int64_t>(v); i >= min && i <= max) return i;
      }
    }
    return std::nullopt;
  }

  void mismatch(const Json& j, std::string_view fieldType, std::string_view want, bool numeric = false,
                bool wantRecord = false) {
    Problem p;
    p.got = jsontext::TypeName(j);
    if (numeric && j.is_number_float()) (void)jsontext::AppendFloat(p.literal, j.template get<double>());
    else if (numeric && j.is_number()) p.literal = j.dump();
    p.want = fieldType.empty() ? want : fieldType;
    p.wantRecord = wantRecord;
    add(std::move(p));
  }

  // A value's own failure ends decoding, as an error of a value's own
  // decoder does in Go, and is what gets reported.
  void fail(Error error) {
    Problem p;
    p.error = std::move(error);
    add(std::move(p));
    std::rotate(problems_.begin(), problems_.end() - 1, problems_.end());
    stopped_ = true;
  }

  void add(Problem p) {
    p.record = record_;
    p.path = path_;
    problems_.push_back(std::move(p));
    if (problems_.size() >= kMaxProblems) stopped_ = true;
  }

  // The tree a consuming decoder was handed is the caller's to change.
  static Json& owned(const Json& j) { return const_cast<Json&>(j); }
  void release(const Json& j) {
    if (consume_) owned(j) = nullptr;
  }

  const Rules<Json>& rules_;
  bool consume_ = false;
  std::vector<Problem> problems_;
  std::vector<Step> path_;
  std::string_view record_;
  std::string_view fieldType_;
  bool stopped_ = false;
};

// Decodes j into out. On failure out keeps what could be read.
template <class T, class Json>
Result<> DecodeInto(const Json& j, T& out, const Rules<Json>& rules) {
  Decoder<Json> decoder(rules);
  decoder.Value(j, out);
  if (decoder.Problems().empty()) return {};
  return std::unexpected(rules.report(decoder.Problems()));
}

template <class T, class Json>
Result<T> Decode(const Json& j, const Rules<Json>& rules) {
  T out{};
  if (auto r = DecodeInto(j, out, rules); !r) return std::unexpected(r.error());
  return out;
}

// Decodes a tree the caller gives up: its strings are moved, not copied,
// and its parts are freed as they are decoded.
template <class T, class Json>
Result<T> Decode(Json&& j, const Rules<Json>& rules) {
  T out{};
  Decoder<Json> decoder(rules, true);
  decoder.Value(j, out);
  j = nullptr;
  if (!decoder.Problems().empty()) return std::unexpected(rules.report(decoder.Problems()));
  return out;
}

// Go's encoding/json on JSON text from outside (provider answers, cache
// files, the update schema): text only where text is expected, integers
// only where integers are, and the first problem in Go's words, naming
// the record by its Schema name ("auth.Response").
const Rules<nlohmann::json>& GoJsonRules();

template <class T>
Result<> DecodeJsonText(std::string_view text, T& out) {
  auto doc = jsontext::Read<nlohmann::json>(text);
  if (!doc) return std::unexpected(doc.error());
  return DecodeInto(*doc, out, GoJsonRules());
}

}  // namespace morlo::record
