// Documents: any bytes give a value or an error, never a crash, a hang or
// runaway memory; whatever reads writes, and the written text reads back to
// the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "resources/documents.h"
#include "yaml/yaml.h"

namespace {

using namespace morlo;
using Json = nlohmann::ordered_json;

// The value the writer promises to keep: mapping keys in any order, texts
// with invalid UTF-8 replaced.
nlohmann::json Kept(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[ReplaceInvalidUtf8(it.key())] = Kept(it.value());
      return out;
    }
    case Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(Kept(e));
      return out;
    }
    case Json::value_t::string: return ReplaceInvalidUtf8(v.get_ref<const std::string&>());
    default: return nlohmann::json(v);
  }
}

void RoundTrip(const Json& first, const yaml::WriteOptions& options) {
  auto second = yaml::ToJson(yaml::Write(first, options));
  if (!second || Kept(*second) != Kept(first)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto json = yaml::ToJson(text)) {
    RoundTrip(*json, {});
    RoundTrip(*json, {.keep_key_order = true});
    (void)jsontext::Write(*json, {.sortKeys = true});
  }
  if (auto docs = yaml::ToJsonStream(text, yaml::ReadOptions{.raw_scalars = true})) {
    for (const auto& doc : *docs) RoundTrip(doc, {.keep_key_order = true});
  }
  if (auto tmpl = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(text)) {
    // The canonical form is a fixed point.
    auto out = resources::WriteTemplate(*tmpl);
    if (!out) abort();
    auto again = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(*out);
    if (!again) abort();
    auto outAgain = resources::WriteTemplate(*again);
    if (!outAgain || *outAgain != *out) abort();
  }
  (void)resources::ReadDocument<resources::v1alpha2::Deployment>(text);
  (void)resources::ReadDocument<resources::v1alpha2::Application>(text);
  (void)resources::ReadResource<resources::k8s::Namespace>(text);
  (void)resources::ConvertToJson(text);
  return 0;
}
