#include "auth/response.h"

#include "base/json_text.h"
#include "auth/json_decode.h"
#include "auth/seams.h"

namespace morlo::auth {

bool Response::refreshTokenExpired(std::chrono::seconds leeway) const {
  return Time::From(Now() + leeway) > RefreshExpirationTime;
}

std::string EncodeResponse(const Response& r) {
  std::string out = "{";
  auto member = [&](const char* name) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
  };
  auto text = [&](const char* name, const std::string& v) {
    if (v.empty()) return;
    member(name);
    jsontext::AppendString(out, v);
  };
  auto time = [&](const char* name, const Time& t) {
    member(name);
    jsontext::AppendString(out, FormatRFC3339(t));
  };
  text("refresh_token", r.RefreshToken);
  time("refresh_expiration_time", r.RefreshExpirationTime);
  text("access_token", r.AccessToken);
  time("expiration_time", r.TokenExpirationTime);
  text("id_token", r.IDToken);
  member("claims");
  (void)jsontext::Append(out, r.Claims.is_object() ? r.Claims : nlohmann::json(), {.floatNumbers = true});
  member("scopes");
  if (r.Scopes.empty()) {
    out += "null";
  } else {
    (void)jsontext::Append(out, nlohmann::json(r.Scopes), {.floatNumbers = true});
  }
  out += '}';
  return out;
}

namespace {

// The fields of Response by JSON key.
const std::vector<FieldDecoder<Response>>& ResponseFields() {
  static const std::vector<FieldDecoder<Response>> fields = {
      TextField<Response>("refresh_token", &Response::RefreshToken),
      TimeField<Response>("refresh_expiration_time", &Response::RefreshExpirationTime),
      TextField<Response>("access_token", &Response::AccessToken),
      TimeField<Response>("expiration_time", &Response::TokenExpirationTime),
      TextField<Response>("id_token", &Response::IDToken),
      MapField<Response>("claims", &Response::Claims),
      TextListField<Response>("scopes", &Response::Scopes),
  };
  return fields;
}

}  // namespace

Response DecodeResponseLenient(std::string_view text) {
  Response r;
  (void)DecodeInto(text, "auth.Response", ResponseFields(), r);
  return r;
}

Result<Response> DecodeResponse(std::string_view text) {
  Response r;
  if (auto ok = DecodeInto(text, "auth.Response", ResponseFields(), r); !ok) return Fail(ok.error());
  return r;
}

}  // namespace morlo::auth
