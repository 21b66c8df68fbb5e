// The token cache: any file content reads without a crash, and what the
// cache writes back reads again, strictly, to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/response.h"

namespace {

using namespace morlo::auth;

// Times the client itself stores: from the zero time to the end of year
// 9999 (RFC 3339 has four-digit years).
bool Storable(const Time& t) { return t.seconds >= Time::kZeroSeconds && t.seconds <= 253402300799; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)DecodeResponse(text);
  Response read = DecodeResponseLenient(text);
  if (!Storable(read.RefreshExpirationTime) || !Storable(read.TokenExpirationTime)) return 0;
  std::string written = EncodeResponse(read);
  auto back = DecodeResponse(written);
  if (!back || EncodeResponse(*back) != written) abort();
  return 0;
}
