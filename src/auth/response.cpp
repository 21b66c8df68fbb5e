#include "auth/response.h"

#include "record/record.h"
#include "record/record_writer.h"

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
  static nlohmann::json Encode(const auth::Time& t) { return auth::FormatRFC3339(t); }
  // The zero time is written too.
  static bool Empty(const auth::Time&) { return false; }
};

// Written as Go writes the record: empty texts left out, claims that are
// no object and an empty list of scopes as null.
MORLO_RECORD(morlo::auth::Response, "auth.Response", Field{"refresh_token", &T::RefreshToken, Omit::Empty},
             Field{"refresh_expiration_time", &T::RefreshExpirationTime},
             Field{"access_token", &T::AccessToken, Omit::Empty}, Field{"expiration_time", &T::TokenExpirationTime},
             Field{"id_token", &T::IDToken, Omit::Empty},
             Field{"claims", &T::Claims, Omit::Never, "map[string]interface {}"},
             Field{"scopes", &T::Scopes, Omit::Null, "[]string"});

namespace morlo::auth {

bool Response::refreshTokenExpired(std::chrono::seconds leeway, std::chrono::system_clock::time_point now) const {
  return Time::From(now + leeway) > RefreshExpirationTime;
}

// Numbers as 64-bit floats, as Go writes the claims it decoded.
std::string EncodeResponse(const Response& r) { return record::WriteJson(r, {.floatNumbers = true}); }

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
