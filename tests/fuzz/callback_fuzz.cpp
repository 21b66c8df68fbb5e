// The login callback: any bytes a browser or another local process sends
// to the loopback server are parsed and handled in both flows without a
// crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/callback.h"
#include "auth/handover.h"
#include "net/http_server.h"

namespace {

using namespace morlo::auth;

void Handle(Flow flow, const ServerRequest& req) {
  Handover<CallbackEvent> handover;
  ServerResponse res = callbackHandler(flow, handover)(req);
  if (!res.after) return;
  // The event is decoded before it is handed over; a closed point drops it
  // at once instead of waiting for a login to take it.
  handover.Close();
  res.after();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto req = ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!req) return 0;
  Handle(ImplicitFlow, *req);
  Handle(PKCECodeFlow, *req);
  return 0;
}
