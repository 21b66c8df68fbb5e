#include "testing/idp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "net/http_server.h"
#include "base/crypto.h"
#include "base/strings.h"
#include "testing/test_ca.h"

namespace morlo::testing {
namespace {

std::string First(const http::Values& v, const std::string& key) {
  auto it = v.find(key);
  return it == v.end() || it->second.empty() ? "" : it->second.front();
}

std::string ErrorJSON(const std::string& error, const std::string& description) {
  return nlohmann::json{{"error", error}, {"error_description", description}}.dump();
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string kPrefix = "/auth/realms/";
const std::string kProtocol = "/protocol/openid-connect/";

}  // namespace

IdentityProvider::IdentityProvider() : IdentityProvider([] {
  auto listener = auth::Listener::Listen("127.0.0.1", 0);
  if (!listener) {
    ADD_FAILURE() << listener.error().What();
    std::abort();
  }
  return std::move(*listener);
}()) {}

Result<std::unique_ptr<IdentityProvider>> IdentityProvider::Start(int port) {
  auto listener = auth::Listener::Listen("127.0.0.1", port);
  if (!listener) return Fail(listener.error());
  return std::unique_ptr<IdentityProvider>(new IdentityProvider(std::move(*listener)));
}

IdentityProvider::IdentityProvider(std::unique_ptr<auth::Listener> listener)
    : key_(MakeTestKey("RS256", "idp-rs256")), strangerKey_(MakeTestKey("ES256", "stranger")) {
  auto& tls = TestServerTLS();
  server_ = std::make_unique<auth::HttpServer>(
      std::move(listener),
      [this](const auth::ServerRequest& req) {
        Answer a = Route(req.method, req.target, req.Header("Authorization"), req.body);
        auth::ServerResponse res;
        res.status = a.status;
        if (!a.contentType.empty()) res.headers.emplace_back("Content-Type", a.contentType);
        if (!a.location.empty()) res.headers.emplace_back("Location", a.location);
        res.body = a.body;
        return res;
      },
      &tls);
  server_->Start();
}

IdentityProvider::~IdentityProvider() {
  (void)server_->Shutdown();
  server_.reset();
}

std::string IdentityProvider::BaseURL() const { return "https://127.0.0.1:" + std::to_string(Port()); }
int IdentityProvider::Port() const { return server_->Port(); }

void IdentityProvider::AddServiceAccount(const std::string& username, const std::string& password) {
  std::lock_guard lock(mu_);
  accounts_[username] = password;
}

std::vector<RecordedRequest> IdentityProvider::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t IdentityProvider::Count(const std::string& endpoint) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.endpoint == endpoint;
  return n;
}

void IdentityProvider::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

nlohmann::json IdentityProvider::IssueTokens(const std::string& clientId, const std::string& nonce,
                                             const std::string& scope) {
  std::lock_guard lock(mu_);
  return Tokens(Session{clientId, nonce, scope, "", ""}, true);
}

std::string IdentityProvider::Sign(const nlohmann::json& claims) const { return SignToken(key_, claims); }

std::string IdentityProvider::RandomText() { return Base64URLEncode(*RandomBytes(18)) + std::to_string(++counter_); }

std::string IdentityProvider::MintToken(nlohmann::json claims) {
  int64_t now = UnixNow();
  claims["iat"] = now;
  claims["exp"] = switches_.expired ? now - 60 : now + switches_.accessLifetime;
  claims["iss"] = BaseURL() + "/auth/realms/NORVEK";
  return SignToken(switches_.unknownKid ? strangerKey_ : key_, claims);
}

nlohmann::json IdentityProvider::Tokens(const Session& s, bool withRefresh) {
  nlohmann::json out = {
      {"access_token", MintToken({{"typ", "Bearer"}, {"azp", s.clientId}, {"sub", s.clientId}, {"scope", s.scope}})},
      {"expires_in", switches_.accessLifetime},
      {"token_type", "Bearer"},
      {"not-before-policy", 0},
      {"session_state", RandomText()},
      {"scope", s.scope},
  };
  if (Split(s.scope, " ").size() > 0 && (" " + s.scope + " ").find(" openid ") != std::string::npos) {
    nlohmann::json id = {{"typ", "ID"}, {"aud", s.clientId}, {"azp", s.clientId}, {"sub", "user-1"},
                         {"preferred_username", "alice"}};
    if (!s.nonce.empty()) id["nonce"] = switches_.wrongNonce ? "not-the-nonce" : s.nonce;
    out["id_token"] = MintToken(id);
  }
  if (withRefresh) {
    std::string refresh = RandomText();
    refreshTokens_[refresh] = s;
    out["refresh_token"] = refresh;
    out["refresh_expires_in"] = switches_.refreshLifetime;
  } else {
    out["refresh_expires_in"] = 0;
  }
  return out;
}

IdentityProvider::Answer IdentityProvider::Route(const std::string& method, const std::string& target,
                                                 const std::string& authorization, const std::string& body) {
  std::lock_guard lock(mu_);
  RecordedRequest rec;
  rec.method = method;
  std::string path = target.substr(0, target.find('?'));
  std::string query = path.size() < target.size() ? target.substr(path.size() + 1) : "";
  rec.query = http::ParseQuery(query);
  rec.form = http::ParseQuery(body);
  rec.body = body;
  rec.authorization = authorization;
  rec.endpoint = path;
  if (size_t start = path.find(kPrefix); start != std::string::npos) {
    size_t realmStart = start + kPrefix.size();
    size_t realmEnd = path.find('/', realmStart);
    if (realmEnd != std::string::npos && path.compare(realmEnd, kProtocol.size(), kProtocol) == 0) {
      rec.realm = path.substr(realmStart, realmEnd - realmStart);
      rec.endpoint = path.substr(realmEnd + kProtocol.size());
    }
  }
  requests_.push_back(rec);
  if (rec.endpoint == "certs" && method == "GET") return Certs();
  if (rec.endpoint == "auth" && method == "GET") return Authorize(rec.query);
  if (rec.endpoint == "token" && method == "POST") return Token(rec.form, authorization);
  return {404, "text/plain", "not found\n", ""};
}

IdentityProvider::Answer IdentityProvider::Certs() {
  std::string body = switches_.certsBody ? *switches_.certsBody : JWKSText({key_});
  return {switches_.certsStatus, "application/json", body, ""};
}

IdentityProvider::Answer IdentityProvider::Authorize(const http::Values& query) {
  Session s;
  s.clientId = First(query, "client_id");
  s.nonce = First(query, "nonce");
  s.scope = First(query, "scope");
  s.redirectURI = First(query, "redirect_uri");
  s.challenge = First(query, "code_challenge");
  std::string responseType = First(query, "response_type");
  if (s.redirectURI.empty()) return {400, "text/html", "<html><body>Invalid parameter: redirect_uri</body></html>", ""};
  if (switches_.authError) {
    std::string fragment = "error=" + http::QueryEscape(*switches_.authError) +
                           "&error_description=" +
                           (switches_.authErrorRaw ? switches_.authErrorDescription
                                                   : http::QueryEscape(switches_.authErrorDescription));
    return {302, "", "", s.redirectURI + "#" + fragment};
  }
  if (responseType == "code") {
    if (First(query, "code_challenge_method") != "S256" || s.challenge.empty()) {
      return {302, "", "", s.redirectURI + "?error=invalid_request&error_description=Missing+code+challenge"};
    }
    std::string code = RandomText();
    codes_[code] = s;
    return {302, "", "", s.redirectURI + "?code=" + code + "&session_state=" + RandomText()};
  }
  nlohmann::json t = Tokens(s, false);
  std::string fragment = "access_token=" + t["access_token"].get<std::string>() + "&token_type=Bearer" +
                         "&id_token=" + t.value("id_token", std::string()) +
                         "&session_state=" + t["session_state"].get<std::string>() +
                         "&expires_in=" + std::to_string(switches_.accessLifetime);
  return {302, "", "", s.redirectURI + "#" + fragment};
}

IdentityProvider::Answer IdentityProvider::Token(const http::Values& form, const std::string& authorization) {
  if (switches_.tokenBody) return {switches_.tokenStatus, "application/json", *switches_.tokenBody, ""};
  std::string grant = First(form, "grant_type");
  auto refuse = [](int status, const std::string& error, const std::string& description) {
    return Answer{status, "application/json", ErrorJSON(error, description), ""};
  };
  if (grant == "client_credentials") {
    if (authorization.rfind("Basic ", 0) != 0) return refuse(401, "unauthorized_client", "Missing credentials");
    auto decoded = [&]() -> std::string {
      // Standard base64 back to text.
      std::string b64 = authorization.substr(6);
      for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
      auto r = Base64URLDecode(b64);
      return r ? *r : "";
    }();
    size_t colon = decoded.find(':');
    std::string user = decoded.substr(0, colon);
    std::string password = colon == std::string::npos ? "" : decoded.substr(colon + 1);
    auto account = accounts_.find(user);
    if (account == accounts_.end() || account->second != password) {
      return refuse(401, "unauthorized_client", "Invalid client or Invalid client credentials");
    }
    Session s{user, "", First(form, "scope"), "", ""};
    return {200, "application/json", Tokens(s, false).dump(), ""};
  }
  if (grant == "authorization_code") {
    auto it = codes_.find(First(form, "code"));
    if (it == codes_.end()) return refuse(400, "invalid_grant", "Code not valid");
    Session s = it->second;
    codes_.erase(it);
    if (First(form, "client_id") != s.clientId) return refuse(400, "invalid_grant", "Code not valid for client");
    if (First(form, "redirect_uri") != s.redirectURI) return refuse(400, "invalid_grant", "Incorrect redirect_uri");
    if (Base64URLEncode(Sha256(First(form, "code_verifier"))) != s.challenge) {
      return refuse(400, "invalid_grant", "PKCE verification failed: Invalid code verifier");
    }
    return {200, "application/json", Tokens(s, true).dump(), ""};
  }
  if (grant == "refresh_token") {
    auto it = refreshTokens_.find(First(form, "refresh_token"));
    if (it == refreshTokens_.end()) return refuse(400, "invalid_grant", "Invalid refresh token");
    Session s = it->second;
    if (First(form, "client_id") != s.clientId) return refuse(400, "invalid_grant", "Invalid refresh token");
    refreshTokens_.erase(it);
    return {200, "application/json", Tokens(s, true).dump(), ""};
  }
  return refuse(400, "unsupported_grant_type", "Unsupported grant_type");
}

std::string Clipped(const std::string& text) {
  constexpr size_t kHead = 2048;
  if (text.size() <= kHead) return text;
  return text.substr(0, kHead) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace morlo::testing
