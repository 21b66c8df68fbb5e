#include "auth/response.h"

#include "auth/seams.h"
#include "base/json_text.h"
#include "base/record.h"

// Times in the cache file are RFC 3339 texts.
template <>
struct morlo::record::Codec<morlo::auth::Time> {
  static constexpr std::string_view name = "time.Time";
  static Result<bool> Decode(const nlohmann::json& j, auth::Time& out) {
    if (j.is_null()) return true;
    if (!j.is_string()) return false;
    auto t = auth::ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) return false;
    out = *t;
    return true;
  }
};

template <>
struct morlo::record::Schema<morlo::auth::Response> {
  using T = morlo::auth::Response;
  static constexpr std::string_view name = "auth.Response";
  static constexpr auto fields = std::tuple{
      Field{"refresh_token", &T::RefreshToken},
      Field{"refresh_expiration_time", &T::RefreshExpirationTime},
      Field{"access_token", &T::AccessToken},
      Field{"expiration_time", &T::TokenExpirationTime},
      Field{"id_token", &T::IDToken},
      Field{"claims", &T::Claims, Omit::Never, "map[string]interface {}"},
      Field{"scopes", &T::Scopes, Omit::Never, "[]string"},
  };
};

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

Response DecodeResponseLenient(std::string_view text) {
  Response r;
  (void)record::DecodeJsonText(text, r);
  return r;
}

Result<Response> DecodeResponse(std::string_view text) {
  Response r;
  if (auto ok = record::DecodeJsonText(text, r); !ok) return Fail(ok.error());
  return r;
}

}  // namespace morlo::auth
