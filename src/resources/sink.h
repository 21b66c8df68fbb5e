#pragma once
// Writing documents straight from their field tables to a Sink (YAML or
// JSON text), without building a JSON value first: long lists stay as fast
// as the emitter allows. This is the one way documents are written.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/record.h"
#include "base/sink.h"
#include "resources/kubernetes.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace morlo::resources {

namespace sink {

using record::Coded;
using record::Codec;
using record::Described;
using record::Field;
using record::Inline;
using record::Omit;
using record::Schema;

// Whether a field left out when empty is empty.
inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(bool v) { return !v; }
inline bool isEmpty(int32_t v) { return v == 0; }
inline bool isEmpty(int64_t v) { return v == 0; }
inline bool isEmpty(const Json& v) { return v.is_null(); }
template <class V> bool isEmpty(const std::optional<V>& v) { return !v.has_value(); }
template <class V> bool isEmpty(const std::vector<V>& v) { return v.empty(); }
template <class V> bool isEmpty(const std::map<std::string, V>& v) { return v.empty(); }
template <Described V> bool isEmpty(const V&) { return false; }
template <Coded V> bool isEmpty(const V& v) { return Codec<V>::Empty(v); }

template <class T>
struct Entry {
  std::string_view key;
  std::function<bool(const T&)> skip;
  std::function<void(Sink&, const T&)> write;
};

template <class V> void write(Sink& s, const V& v);

inline void writeOf(Sink& s, const std::string& v) { s.Text(v); }
inline void writeOf(Sink& s, bool v) { s.Bool(v); }
inline void writeOf(Sink& s, int32_t v) { s.Int(v); }
inline void writeOf(Sink& s, int64_t v) { s.Int(v); }
inline void writeOf(Sink& s, const Json& v) { WriteValue(s, v); }
template <class V> void writeOf(Sink& s, const std::optional<V>& v) {
  if (v) write(s, *v);
  else s.Null();
}
template <class V> void writeOf(Sink& s, const std::vector<V>& v) {
  s.BeginSeq();
  for (const V& item : v) write(s, item);
  s.EndSeq();
}
template <class V> void writeOf(Sink& s, const std::map<std::string, V>& v) {
  s.BeginMap();
  if (s.SortsKeys()) {
    std::vector<const std::pair<const std::string, V>*> entries;
    entries.reserve(v.size());
    for (const auto& entry : v) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return yaml::KeyLess(a->first, b->first); });
    for (const auto* entry : entries) {
      s.Key(entry->first);
      write(s, entry->second);
    }
  } else {
    for (const auto& [key, item] : v) {
      s.Key(key);
      write(s, item);
    }
  }
  s.EndMap();
}
template <Coded V> void writeOf(Sink& s, const V& v) { WriteValue(s, Codec<V>::Encode(v)); }

template <class T>
std::vector<Entry<T>> buildEntries();

template <class T, class M>
void addEntries(std::vector<Entry<T>>& out, const Field<T, M>& f) {
  out.push_back(Entry<T>{
      f.key,
      [f](const T& v) { return f.omit == Omit::Empty && isEmpty(v.*(f.member)); },
      [f](Sink& s, const T& v) { write(s, v.*(f.member)); },
  });
}

template <class T, class M>
void addEntries(std::vector<Entry<T>>& out, const Inline<T, M>& f) {
  for (Entry<M>& inner : buildEntries<M>()) {
    out.push_back(Entry<T>{
        inner.key,
        [f, skip = inner.skip](const T& v) { return skip(v.*(f.member)); },
        [f, w = inner.write](Sink& s, const T& v) { w(s, v.*(f.member)); },
    });
  }
}

template <class T>
std::vector<Entry<T>> buildEntries() {
  std::vector<Entry<T>> out;
  std::apply([&](const auto&... f) { (addEntries(out, f), ...); }, Schema<T>::fields);
  return out;
}

// The fields of T in table order, and in the canonical key order.
template <class T>
const std::vector<Entry<T>>& entries(bool sorted) {
  static const std::vector<Entry<T>> inOrder = buildEntries<T>();
  static const std::vector<Entry<T>> byKey = [] {
    std::vector<Entry<T>> out = buildEntries<T>();
    std::stable_sort(out.begin(), out.end(), [](const Entry<T>& a, const Entry<T>& b) { return yaml::KeyLess(a.key, b.key); });
    return out;
  }();
  return sorted ? byKey : inOrder;
}

template <Described V> void writeOf(Sink& s, const V& v) {
  s.BeginMap();
  for (const Entry<V>& e : entries<V>(s.SortsKeys())) {
    if (e.skip(v)) continue;
    s.Key(e.key);
    e.write(s, v);
  }
  s.EndMap();
}

template <class V>
void write(Sink& s, const V& v) {
  writeOf(s, v);
}

}  // namespace sink

// A document written to a sink by its field table: keys, order and omission
// rules; mapping keys sorted where the sink sorts them.
template <class T>
void WriteDocument(Sink& s, const T& value) {
  sink::write(s, value);
}

// A document as canonical YAML.
template <class T>
std::string WriteYaml(const T& value) {
  std::string out;
  {
    yaml::Emitter e(out);
    sink::write(e, value);
  }
  return out;
}

// A document as JSON text in field order, indented by indent spaces per
// level (0: compact), without a final line feed.
template <class T>
std::string WriteJsonText(const T& value, int indent) {
  std::string out;
  jsontext::Writer w(out, {.indent = indent});
  sink::write(w, value);
  return out;
}

}  // namespace morlo::resources
