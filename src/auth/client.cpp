#include "auth/client.h"

#include "auth/cache.h"
#include "auth/callback.h"
#include "auth/endpoints.h"
#include "auth/keycloak.h"
#include "auth/open_url.h"
#include "base/crypto.h"
#include "net/http.h"
#include "base/strings.h"

namespace morlo::auth {

Result<std::unique_ptr<Listener>> listenerForFirstFreePort(const std::vector<int>& ports) {
  if (ports.empty()) return Fail("no port provided");
  std::optional<Error> last;
  for (int port : ports) {
    auto listener = Listener::Listen("127.0.0.1", port);
    if (listener) return listener;
    last = listener.error();
  }
  return Fail(*last);
}

std::string base64URLEncode(std::string_view bytes) { return Base64URLEncode(bytes, false); }

Result<std::string> generateNonce(const RandomSource& randomBytes) {
  auto bytes = randomBytes(32);
  if (!bytes) return Fail(bytes.error());
  return Base64URLEncode(*bytes, true);
}

Result<std::string> createVerifier(const RandomSource& randomBytes) {
  auto bytes = randomBytes(32);
  if (!bytes) return Fail(bytes.error());
  return base64URLEncode(*bytes);
}

std::string createChallenge(const std::string& verifier) { return base64URLEncode(Sha256(verifier)); }

std::string setURLParams(const std::string& url, const std::map<std::string, std::string>& params) {
  std::string out = url;
  char sep = '?';
  for (const auto& [k, v] : params) {
    out += sep + k + "=" + v;
    sep = '&';
  }
  return out;
}

namespace {

// The login's callback server with its hand-over point; whatever way the
// login ends, the point is closed and the server stopped.
struct CallbackServer {
  Handover<CallbackEvent> handover;
  std::unique_ptr<HttpServer> server;

  Result<> Stop() {
    handover.Close();  // callbacks still arriving hand nothing over
    if (auto ok = server->Shutdown(); !ok) return Fail("error shuting down http server:\n" + ok.error().What());
    return {};
  }
  ~CallbackServer() {
    handover.Close();
    if (server) (void)server->Shutdown();
  }
};

Result<keycloakCodeResponse> exchangeCode(http::Client& client, const std::string& tokenURL, const std::string& code,
                                          const std::string& verifier, const std::string& clientID,
                                          const std::string& redirectURI) {
  http::Values form = {{"grant_type", {"authorization_code"}}, {"code_verifier", {verifier}}, {"code", {code}},
                       {"client_id", {clientID}},              {"redirect_uri", {redirectURI}},
                       {"response_type", {"id_token"}}};
  auto res = client.PostForm(tokenURL, form, std::nullopt, kMaxProviderAnswer);
  if (!res) return Fail("token request failed: ", res.error());
  auto answer = DecodeCodeResponse(res->body);
  if (!answer) return Fail("decoding token endpoint response failed: ", answer.error());
  return answer;
}

}  // namespace

Result<Response> Client::Authenticate(const std::vector<std::string>& requested) {
  auto settled = settleRequest(ctx.env, KeycloakDomain, Realm, Insecure, Name, requested);
  if (!settled) return Fail(settled.error());
  KeycloakDomain = settled->keycloakDomain;
  Realm = settled->realm;
  const auto& scopes = settled->scopes;
  auto cached = readCache(ctx.env, settled->hash);
  if (cached.valid) return std::move(*cached.response);
  if (cached.response) {
    // A failed refresh only leads on to the browser login.
    if (auto refreshed = cached.response->Refresh(ctx, KeycloakDomain, Realm, Name, Name)) return refreshed;
  }

  auto jwks = getKeycloakJwks(*ctx.http, KeycloakDomain, Realm);
  if (!jwks) return Fail(jwks.error());
  std::string authURL = OpenIDConnectURL(KeycloakDomain, Realm, "/auth");
  if (KeycloakDomain.find('%') != std::string::npos) return Fail("invalid keycloakDomain cannot contain any % signs");

  CallbackServer callback;
  auto listener = listenerForFirstFreePort(Ports);
  if (!listener) return Fail(listener.error());
  std::string address = (*listener)->Addr();
  callback.server = std::make_unique<HttpServer>(std::move(*listener), callbackHandler(Flow, callback.handover));
  if (auto started = callback.server->Start([&callback](const Error& err) { callback.handover.Send(err); }); !started) {
    return Fail(started.error());
  }

  std::string callbackBase = address;
  callbackBase.replace(callbackBase.find("127.0.0.1"), 9, "http://localhost");
  std::string redirectURI = callbackBase + "/callback";

  auto nonce = generateNonce(ctx.randomBytes);
  if (!nonce) return Fail(nonce.error());
  std::map<std::string, std::string> params = {
      {"response_type", "token+id_token"}, {"client_id", Name}, {"scope", Join(scopes, "+")},
      {"redirect_uri", redirectURI},       {"nonce", *nonce},
  };
  std::string verifier;
  if (Flow == PKCECodeFlow) {
    auto v = createVerifier(ctx.randomBytes);
    if (!v) return Fail(v.error());
    verifier = *v;
    params["response_type"] = "code";
    params["code_challenge_method"] = "S256";
    params["code_challenge"] = createChallenge(verifier);
    if (Out) *Out << redirectURI << "\n";
  }
  std::string url = setURLParams(authURL, params);
  if (auto opened = openURL(url, ctx.env); !opened) return Fail("failed to open authentication URL:\n" + opened.error().What());
  if (!DisableDialog && Out) *Out << url << "\nGo to your browser for authentication.\n" << std::flush;

  auto deadline = std::chrono::steady_clock::now() + ctx.loginTimeout;
  auto event = callback.handover.Receive(deadline);
  if (!event) {
    if (auto stopped = callback.Stop(); !stopped) return Fail(stopped.error());
    if (auto failure = callback.server->Wait()) {
      return Fail("error while shutting down http server after timeout:\n" + failure->What());
    }
    return Fail("timeout while authorizing");
  }
  if (auto* err = std::get_if<Error>(&*event)) {
    if (auto stopped = callback.Stop(); !stopped) return Fail(stopped.error());
    return Fail(err->What());
  }
  if (auto stopped = callback.Stop(); !stopped) return Fail(stopped.error());

  Result<Response> result;
  if (auto* answer = std::get_if<keycloakImplicitResponse>(&*event)) {
    result = processImplicitResponse(*answer, *jwks, *nonce, scopes, ctx.Now());
  } else {
    std::string tokenURL = OpenIDConnectURL(KeycloakDomain, Realm, "/token");
    auto exchanged = exchangeCode(*ctx.http, tokenURL, std::get<std::string>(*event), verifier, Name, redirectURI);
    if (!exchanged) return Fail(exchanged.error());
    if (auto failure = callback.server->Wait()) return Fail(*failure);
    result = processCodeResponse(*exchanged, *jwks, *nonce, scopes, ctx.Now());
  }
  if (!result) return result;
  writeCache(ctx.env, settled->hash, *result);
  if (auto failure = callback.server->Wait()) return Fail(*failure);
  return result;
}

}  // namespace morlo::auth
