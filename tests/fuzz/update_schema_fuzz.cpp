// The update schema document: any answer gives a download URL on the
// download server or an error, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.h"
#include "updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morlo;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string base = "https://downloads.example";
  auto url = updater::urlFromSchema(text, base, "morloctl");
  if (!url) return 0;
  auto parsed = http::ParseURL(*url);
  if (!parsed || parsed->scheme != "https" || parsed->host != "downloads.example") abort();
  return 0;
}
