#pragma once
// A tree of maps, lists and scalars written as a stream of calls, so that a
// writer can walk its own data (records, JSON values) straight into JSON
// text or YAML without building another tree first.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morlo {

class TreeSink {
 public:
  // An order of map keys.
  using KeyLess = bool (*)(std::string_view a, std::string_view b);

  virtual ~TreeSink() = default;
  virtual void BeginMap() = 0;
  virtual void Key(std::string_view key) = 0;
  virtual void EndMap() = 0;
  virtual void BeginSeq() = 0;
  virtual void EndSeq() = 0;
  virtual void Text(std::string_view text) = 0;
  virtual void Int(int64_t value) = 0;
  virtual void Uint(uint64_t value) = 0;
  virtual void Float(double value) = 0;
  virtual void Bool(bool value) = 0;
  virtual void Null() = 0;
  // The order map keys are to be written in; none: each map's own order.
  virtual KeyLess KeyOrder() const = 0;
};

// A JSON value (nlohmann::json or ordered_json) written to a sink.
template <class Json>
void WriteValue(TreeSink& s, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      s.BeginMap();
      if (TreeSink::KeyLess less = s.KeyOrder()) {
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(), [less](const auto& a, const auto& b) { return less(*a.first, *b.first); });
        for (const auto& [key, item] : members) {
          s.Key(*key);
          WriteValue(s, *item);
        }
      } else {
        for (auto it = v.begin(); it != v.end(); ++it) {
          s.Key(it.key());
          WriteValue(s, it.value());
        }
      }
      s.EndMap();
      return;
    }
    case Json::value_t::array:
      s.BeginSeq();
      for (const Json& item : v) WriteValue(s, item);
      s.EndSeq();
      return;
    case Json::value_t::string: return s.Text(v.template get_ref<const typename Json::string_t&>());
    case Json::value_t::boolean: return s.Bool(v.template get<bool>());
    case Json::value_t::number_integer: return s.Int(v.template get<int64_t>());
    case Json::value_t::number_unsigned: return s.Uint(v.template get<uint64_t>());
    case Json::value_t::number_float: return s.Float(v.template get<double>());
    default: return s.Null();
  }
}

}  // namespace morlo
