#pragma once
// An identity provider stand-in speaking Keycloak's OpenID Connect endpoints
// over HTTPS on 127.0.0.1 (certificate from the per-run test CA):
//   GET  .../certs   the key set
//   GET  .../auth    redirects to redirect_uri with tokens in the fragment
//                    (implicit flow) or a code in the query (code flow)
//   POST .../token   client credentials (Basic auth), authorization code
//                    (PKCE S256 checked), refresh token
// below [any prefix]/auth/realms/<realm>/protocol/openid-connect. Tokens are RS256 JWTs
// signed with its own key. Switches make it fail in chosen ways; every
// request is recorded.

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "testing/idp_keys.h"

namespace morlo::auth {
class HttpServer;
class Listener;
}

namespace morlo::testing {

struct IdpSwitches {
  int certsStatus = 200;
  std::optional<std::string> certsBody;  // replaces the key set
  // Replaces every /token answer (with tokenStatus).
  std::optional<std::string> tokenBody;
  int tokenStatus = 200;
  bool wrongNonce = false;    // ID tokens carry another nonce
  bool expired = false;       // tokens whose "exp" has passed
  bool unknownKid = false;    // tokens signed with a key the key set lacks
  // /auth redirects with "error" and "error_description" in the fragment.
  std::optional<std::string> authError;
  std::string authErrorDescription;
  bool authErrorRaw = false;  // the description not percent-encoded
  int accessLifetime = 300;   // seconds
  int refreshLifetime = 1800;
};

struct RecordedRequest {
  std::string method;
  std::string endpoint;  // "certs", "token", "auth" or the whole path
  std::string realm;
  http::Values query;
  http::Values form;
  std::string body;
  std::string authorization;  // the Authorization header
};

class IdentityProvider {
 public:
  // Listens on any free port; a test fails at once if that is impossible.
  IdentityProvider();
  // Listens on `port` (the sandbox platform's fixed address).
  static Result<std::unique_ptr<IdentityProvider>> Start(int port);
  ~IdentityProvider();

  std::string BaseURL() const;  // "https://127.0.0.1:<port>"
  int Port() const;

  void AddServiceAccount(const std::string& username, const std::string& password);

  // Changes to the switches, made under the provider's lock.
  template <class F>
  void Configure(F change) {
    std::lock_guard lock(mu_);
    change(switches_);
  }

  std::vector<RecordedRequest> Requests() const;
  size_t Count(const std::string& endpoint) const;
  void ClearRequests();

  // The answer of a code exchange for a session of `clientId`, with a
  // refresh token the provider will honour.
  nlohmann::json IssueTokens(const std::string& clientId, const std::string& nonce, const std::string& scope);

  // A token signed by the provider's key, for tests that need their own.
  std::string Sign(const nlohmann::json& claims) const;
  const TestKey& Key() const { return key_; }

 private:
  struct Session {
    std::string clientId;
    std::string nonce;
    std::string scope;
    std::string redirectURI;
    std::string challenge;
  };
  struct Answer {
    int status;
    std::string contentType;
    std::string body;
    std::string location;
  };
  explicit IdentityProvider(std::unique_ptr<auth::Listener> listener);
  Answer Route(const std::string& method, const std::string& target, const std::string& authorization,
               const std::string& body);
  Answer Certs();
  Answer Authorize(const http::Values& query);
  Answer Token(const http::Values& form, const std::string& authorization);
  nlohmann::json Tokens(const Session& session, bool withRefresh);
  std::string MintToken(nlohmann::json claims);
  std::string RandomText();

  TestKey key_;
  TestKey strangerKey_;
  mutable std::mutex mu_;
  IdpSwitches switches_;
  std::map<std::string, std::string> accounts_;
  std::map<std::string, Session> codes_;
  std::map<std::string, Session> refreshTokens_;
  std::vector<RecordedRequest> requests_;
  uint64_t counter_ = 0;
  std::unique_ptr<auth::HttpServer> server_;
};

// An error text cut to its head for comparing: an answer of megabytes that
// leaks into an error would otherwise fill the failure report.
std::string Clipped(const std::string& text);

}  // namespace morlo::testing
