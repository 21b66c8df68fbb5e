// The configuration file: any content gives a configuration or an error,
// never a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = morlo::client::ParseConfig(text)) (void)config->ActiveEndpoint();
  return 0;
}
