#include "auth/callback.h"

#include "auth/callback_page.h"
#include "net/http.h"
#include "base/utf8.h"

namespace morlo::auth {
namespace {

CallbackEvent ImplicitEvent(const std::string& body) {
  auto answer = DecodeImplicitResponse(body);
  if (!answer) return Error("error decoding keycloak response: " + answer.error().What());
  if (!answer->Error.empty()) return Error("keycloak error: " + EscapeControls(answer->Error));
  return *answer;
}

CallbackEvent CodeEvent(const std::string& referer) {
  auto url = http::ParseURL(referer);
  if (!url) return Error("error decoding referer url: " + url.error().What());
  auto query = http::ParseQuery(url->rawQuery);
  auto code = query.find("code");
  return code == query.end() || code->second.empty() ? std::string() : code->second.front();
}

}  // namespace

Handler callbackHandler(Flow flow, Handover<CallbackEvent>& handover) {
  return [flow, &handover](const ServerRequest& req) {
    ServerResponse res;
    if (req.Path() != "/callback") {
      res.status = 404;
      res.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
      res.body = "404 page not found\n";
      return res;
    }
    if (req.method == "GET") {
      res.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      res.body = std::string(callbackPage);
      return res;
    }
    if (req.method != "POST") return res;
    // Answered first; the value is handed over after the answer has gone out.
    if (flow == ImplicitFlow) {
      res.after = [&handover, body = req.body] { handover.Send(ImplicitEvent(body)); };
    } else {
      res.after = [&handover, referer = req.Header("Referer")] { handover.Send(CodeEvent(referer)); };
    }
    return res;
  };
}

}  // namespace morlo::auth
