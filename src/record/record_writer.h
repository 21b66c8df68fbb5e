#pragma once
// Our own records written by the field tables they are decoded with
// (record.h): documents, the token cache and the edit file. Keys come in
// table order, or sorted in the order of the sink (YAML's canonical order);
// a field marked Omit::Empty is left out when empty; an Inline member's
// fields stand among the enclosing record's.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/json_text.h"
#include "record/record.h"
#include "record/tree_sink.h"

namespace morlo::record {

template <class V>
void Write(TreeSink& s, const V& v);

namespace detail {

template <class V>
concept JsonValue = nlohmann::detail::is_basic_json<V>::value;

// Whether a field left out when empty is empty.
inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(int32_t v) { return v == 0; }
inline bool isEmpty(int64_t v) { return v == 0; }
template <JsonValue V> bool isEmpty(const V& v) { return v.is_null(); }
template <class V> bool isEmpty(const std::optional<V>& v) { return !v.has_value(); }
template <class V> bool isEmpty(const Box<V>& v) { return !v.has_value(); }
template <class V> bool isEmpty(const std::vector<V>& v) { return v.empty(); }
template <class V> bool isEmpty(const std::map<std::string, V>& v) { return v.empty(); }
template <Described V> bool isEmpty(const V&) { return false; }
template <Coded V> bool isEmpty(const V& v) { return Codec<V>::Empty(v); }

template <class F> struct FieldOf;
template <class T, class M> struct FieldOf<Field<T, M>> {
  using Member = M;
  static constexpr bool inlined = false;
};
template <class T, class M> struct FieldOf<Inline<T, M>> {
  using Member = M;
  static constexpr bool inlined = true;
};

template <class T, size_t I>
using MemberAt = typename FieldOf<std::tuple_element_t<I, std::remove_cv_t<decltype(Schema<T>::fields)>>>::Member;

template <class T, size_t I>
constexpr bool inlinedAt = FieldOf<std::tuple_element_t<I, std::remove_cv_t<decltype(Schema<T>::fields)>>>::inlined;

template <class T>
constexpr size_t fieldCount = std::tuple_size_v<std::remove_cv_t<decltype(Schema<T>::fields)>>;

// A field's value as its table says: an empty value of an Omit::Null field
// as null, a JSON value declared a map as null unless it is an object.
template <class T, class M>
void writeField(TreeSink& s, const Field<T, M>& f, const M& v) {
  if constexpr (JsonValue<M>) {
    if (f.type.starts_with("map[") && !v.is_object()) return s.Null();
  }
  if (f.omit == Omit::Null && isEmpty(v)) return s.Null();
  Write(s, v);
}

// The fields of T in table order, a plain fold over its table.
template <class T>
void writeFields(TreeSink& s, const T& v);

template <class T, class M>
void writeOne(TreeSink& s, const T& v, const Field<T, M>& f) {
  if (f.omit == Omit::Empty && isEmpty(v.*(f.member))) return;
  s.Key(f.key);
  writeField(s, f, v.*(f.member));
}

template <class T, class M>
void writeOne(TreeSink& s, const T& v, const Inline<T, M>& f) {
  writeFields(s, v.*(f.member));
}

template <class T>
void writeFields(TreeSink& s, const T& v) {
  std::apply([&](const auto&... f) { (writeOne(s, v, f), ...); }, Schema<T>::fields);
}

// For sorted keys: one entry per key of T (Inline members expanded), each
// reaching its field through plain functions made from the table.
template <class T>
struct Entry {
  std::string_view key;
  bool (*skip)(const T&);
  void (*write)(TreeSink&, const T&);
};

template <class T>
constexpr size_t keyCount();

template <class T, size_t... I>
constexpr size_t keyCountOf(std::index_sequence<I...>) {
  return (0 + ... + [] {
    if constexpr (inlinedAt<T, I>) return keyCount<MemberAt<T, I>>();
    else return size_t{1};
  }());
}

template <class T>
constexpr size_t keyCount() {
  return keyCountOf<T>(std::make_index_sequence<fieldCount<T>>{});
}

template <class T>
constexpr std::array<Entry<T>, keyCount<T>()> entries();

template <class T, size_t I>
bool skipAt(const T& v) {
  constexpr const auto& f = std::get<I>(Schema<T>::fields);
  return f.omit == Omit::Empty && isEmpty(v.*(f.member));
}

template <class T, size_t I>
void writeAt(TreeSink& s, const T& v) {
  constexpr const auto& f = std::get<I>(Schema<T>::fields);
  writeField(s, f, v.*(f.member));
}

template <class T, size_t I, size_t J>
bool skipInlineAt(const T& v) {
  return entries<MemberAt<T, I>>()[J].skip(v.*(std::get<I>(Schema<T>::fields).member));
}

template <class T, size_t I, size_t J>
void writeInlineAt(TreeSink& s, const T& v) {
  entries<MemberAt<T, I>>()[J].write(s, v.*(std::get<I>(Schema<T>::fields).member));
}

template <class T, size_t I, size_t N>
constexpr void addEntries(std::array<Entry<T>, N>& out, size_t& n) {
  if constexpr (inlinedAt<T, I>) {
    constexpr auto inner = entries<MemberAt<T, I>>();
    [&]<size_t... J>(std::index_sequence<J...>) {
      ((out[n++] = Entry<T>{inner[J].key, skipInlineAt<T, I, J>, writeInlineAt<T, I, J>}), ...);
    }(std::make_index_sequence<inner.size()>{});
  } else {
    out[n++] = Entry<T>{std::get<I>(Schema<T>::fields).key, skipAt<T, I>, writeAt<T, I>};
  }
}

template <class T>
constexpr std::array<Entry<T>, keyCount<T>()> entries() {
  std::array<Entry<T>, keyCount<T>()> out{};
  size_t n = 0;
  [&]<size_t... I>(std::index_sequence<I...>) { (addEntries<T, I>(out, n), ...); }(
      std::make_index_sequence<fieldCount<T>>{});
  return out;
}

// The entries of T sorted by less, sorted once per thread and order.
template <class T>
std::span<const Entry<T>> sortedEntries(TreeSink::KeyLess less) {
  struct Sorted {
    TreeSink::KeyLess less;
    std::array<Entry<T>, keyCount<T>()> entries;
  };
  thread_local constinit Sorted sorted{};
  if (sorted.less != less) {
    sorted.entries = entries<T>();
    std::stable_sort(sorted.entries.begin(), sorted.entries.end(),
                     [less](const Entry<T>& a, const Entry<T>& b) { return less(a.key, b.key); });
    sorted.less = less;
  }
  return sorted.entries;
}

}  // namespace detail

// v written to s: a record by its fields, a list, a map of text keys (keys
// sorted where the sink sorts them), an optional value (absent as null), a
// JSON value, a value with a Codec, or a scalar.
template <class V>
void Write(TreeSink& s, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    s.Text(v);
  } else if constexpr (std::is_same_v<V, bool>) {
    s.Bool(v);
  } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, int64_t>) {
    s.Int(v);
  } else if constexpr (detail::JsonValue<V>) {
    WriteValue(s, v);
  } else if constexpr (detail::IsOptional<V>::value) {
    if (v) Write(s, *v);
    else s.Null();
  } else if constexpr (detail::IsVector<V>::value) {
    s.BeginSeq();
    for (const auto& item : v) Write(s, item);
    s.EndSeq();
  } else if constexpr (detail::IsMap<V>::value) {
    s.BeginMap();
    if (TreeSink::KeyLess less = s.KeyOrder()) {
      std::vector<const typename V::value_type*> members;
      members.reserve(v.size());
      for (const auto& member : v) members.push_back(&member);
      std::sort(members.begin(), members.end(), [less](auto* a, auto* b) { return less(a->first, b->first); });
      for (const auto* member : members) {
        s.Key(member->first);
        Write(s, member->second);
      }
    } else {
      for (const auto& [key, item] : v) {
        s.Key(key);
        Write(s, item);
      }
    }
    s.EndMap();
  } else if constexpr (Described<V>) {
    s.BeginMap();
    if (TreeSink::KeyLess less = s.KeyOrder()) {
      for (const detail::Entry<V>& e : detail::sortedEntries<V>(less)) {
        if (e.skip(v)) continue;
        s.Key(e.key);
        e.write(s, v);
      }
    } else {
      detail::writeFields(s, v);
    }
    s.EndMap();
  } else if constexpr (Coded<V>) {
    WriteValue(s, Codec<V>::Encode(v));
  } else {
    static_assert(sizeof(V) == 0, "no JSON form for this type");
  }
}

// v as JSON text (floats JSON cannot carry written as null).
template <class V>
std::string WriteJson(const V& v, const jsontext::Options& options = {}) {
  std::string out;
  jsontext::Writer w(out, options);
  Write(w, v);
  return out;
}

}  // namespace morlo::record
