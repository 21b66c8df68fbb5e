// Fuzz target for reading documents: any bytes must give a value or an
// error, never a crash, a hang or runaway memory. Whatever reads must also
// write and read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "resources/documents.h"
#include "yaml/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morlo;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto json = yaml::ToJson(text)) {
    auto back = yaml::ToJson(yaml::Write(*json));
    if (!back) abort();
    (void)yaml::WriteJson(*json);
  }
  (void)yaml::ToJsonStream(text, yaml::ReadOptions{.raw_scalars = true});
  if (auto tmpl = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(text)) {
    auto out = resources::WriteTemplate(*tmpl);
    if (!out || !resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(*out)) abort();
  }
  (void)resources::ReadDocument<resources::v1alpha2::Deployment>(text);
  (void)resources::ReadDocument<resources::v1alpha2::Application>(text);
  (void)resources::ReadDocument<resources::k8s::Namespace>(text);
  (void)resources::ConvertToJson(text);
  return 0;
}
