// The browser login end to end: the provider stand-in, the loopback callback
// server, and a browser played by an `xdg-open` script and a test thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <sstream>

#include "auth/cache.h"
#include "auth/client.h"
#include "auth/endpoints.h"
#include "auth/open_url.h"
#include "auth_env.h"
#include "net/http.h"
#include "testing/browser.h"
#include "testing/idp.h"
#include "testing/process.h"

namespace morlo::auth {
namespace {

using morlo::testing::BrowserStandIn;

class BrowserLogin : public AuthTest {
 protected:
  Client Make(Flow flow = ImplicitFlow) {
    Client c(ctx);
    c.Flow = flow;
    c.Name = "norvek-morloctl";
    c.Ports = {0};
    c.KeycloakDomain = idp.BaseURL();
    c.Out = &out;
    return c;
  }
  std::string Hash() { return requestHash(idp.BaseURL(), "NORVEK", "norvek-morloctl", {"profile", "openid"}); }

  // The query of the authorization URL the browser was sent to.
  static http::Values QueryOf(const std::string& url) {
    auto parsed = http::ParseURL(url);
    return parsed ? http::ParseQuery(parsed->rawQuery) : http::Values{};
  }
  // Waits until the login has opened the browser; the callback address.
  static std::string WaitForCallback(const BrowserStandIn& browser) {
    for (int i = 0; i < 500 && browser.OpenedURLs().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (browser.OpenedURLs().empty()) return "";
    return QueryOf(browser.OpenedURLs().front())["redirect_uri"].front();
  }

  morlo::testing::IdentityProvider idp;
  std::ostringstream out;
};

TEST_F(BrowserLogin, ImplicitFlow) {
  BrowserStandIn browser;
  Client c = Make();
  auto r = c.Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_FALSE(r->AccessToken.empty());
  EXPECT_TRUE(r->RefreshToken.empty());
  EXPECT_EQ(r->Scopes, (std::vector<std::string>{"profile", "openid"}));

  ASSERT_EQ(browser.OpenedURLs().size(), 1u);
  std::string url = browser.OpenedURLs()[0];
  EXPECT_EQ(out.str(), url + "\nGo to your browser for authentication.\n");
  std::string authURL = idp.BaseURL() + "/auth/realms/NORVEK/protocol/openid-connect/auth?";
  ASSERT_EQ(url.rfind(authURL, 0), 0u) << url;
  // Pairs written as they stand, no "state".
  for (const char* pair : {"response_type=token+id_token", "client_id=norvek-morloctl", "scope=profile+openid"}) {
    EXPECT_NE(url.find(pair), std::string::npos) << pair;
  }
  auto query = QueryOf(url);
  EXPECT_EQ(query.size(), 5u);
  EXPECT_EQ(query.count("state"), 0u);
  std::string nonce = query["nonce"].front();
  EXPECT_EQ(nonce.size(), 44u);
  EXPECT_EQ(nonce.back(), '=');
  EXPECT_EQ(r->Claims["nonce"], nonce);
  std::string redirect = query["redirect_uri"].front();
  EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u);
  EXPECT_EQ(redirect.substr(redirect.size() - 9), "/callback");

  auto cached = readCache(ctx.env, Hash());
  ASSERT_TRUE(cached.valid);
  EXPECT_EQ(cached.response->AccessToken, r->AccessToken);
}

TEST_F(BrowserLogin, CodeFlowWithPKCE) {
  BrowserStandIn browser;
  Client c = Make(PKCECodeFlow);
  c.DisableDialog = true;
  auto r = c.Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_FALSE(r->RefreshToken.empty());
  EXPECT_FALSE(r->RefreshExpirationTime.IsZero());

  auto query = QueryOf(browser.OpenedURLs().at(0));
  EXPECT_EQ(query["response_type"].front(), "code");
  EXPECT_EQ(query["code_challenge_method"].front(), "S256");
  EXPECT_EQ(query["code_challenge"].front().size(), 43u);
  // With the dialog off only the redirect address is printed.
  EXPECT_EQ(out.str(), query["redirect_uri"].front() + "\n");

  auto requests = idp.Requests();
  auto exchange = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.endpoint == "token"; });
  ASSERT_NE(exchange, requests.end());
  EXPECT_EQ(exchange->form["grant_type"].front(), "authorization_code");
  EXPECT_EQ(exchange->form["code_verifier"].front().size(), 43u);
  EXPECT_EQ(exchange->form["response_type"].front(), "id_token");
  EXPECT_EQ(exchange->form["redirect_uri"], query["redirect_uri"]);
  EXPECT_TRUE(readCache(ctx.env, Hash()).valid);
}

TEST_F(BrowserLogin, ValidCacheMeansNoServerNoOutputNoBrowser) {
  BrowserStandIn browser(BrowserStandIn::Mode::Ignore);
  Response r;
  r.AccessToken = "cached";
  r.Claims = {{"exp", UnixNow() + 600}};
  writeCache(ctx.env, Hash(), r);
  Client c = Make();
  c.Ports = {};  // a server start would fail
  auto got = c.Authenticate({"profile"});
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->AccessToken, "cached");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(idp.Requests().empty());
  EXPECT_TRUE(browser.OpenedURLs().empty());
}

TEST_F(BrowserLogin, StaleEntryIsRefreshedWithoutBrowser) {
  BrowserStandIn browser(BrowserStandIn::Mode::Ignore);
  auto tokens = idp.IssueTokens("norvek-morloctl", "n1", "profile openid");
  Response stale;
  stale.RefreshToken = tokens["refresh_token"];
  stale.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(600);
  stale.Claims = {{"exp", UnixNow() - 1}, {"nonce", "n1"}};
  stale.Scopes = {"profile", "openid"};
  writeCache(ctx.env, Hash(), stale);
  idp.ClearRequests();
  auto r = Make().Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(r->Claims["nonce"], "n1");
  EXPECT_TRUE(browser.OpenedURLs().empty());
  EXPECT_EQ(idp.Requests().size(), 2u);  // token, certs
}

TEST_F(BrowserLogin, FailedRefreshLeadsToTheBrowser) {
  BrowserStandIn browser;
  Response stale;
  stale.RefreshToken = "revoked";
  stale.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(600);
  stale.Claims = {{"exp", UnixNow() - 1}, {"nonce", "n1"}};
  stale.Scopes = {"profile", "openid"};
  writeCache(ctx.env, Hash(), stale);
  auto r = Make().Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(browser.OpenedURLs().size(), 1u);
}

TEST_F(BrowserLogin, RefusedLoginsWriteNothing) {
  struct Case {
    const char* name;
    Flow flow;
    std::function<void(morlo::testing::IdpSwitches&)> idp;
    std::string postInstead;
    std::string message;  // a prefix when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"error fragment", ImplicitFlow,
       [](auto& s) { s.authError = "access_denied"; s.authErrorDescription = "User <b>denied</b>"; }, "",
       "keycloak error: User+%3Cb%3Edenied%3C%2Fb%3E"},
      // Anyone who can reach the callback port chooses this text.
      {"description with controls", ImplicitFlow, nullptr,
       R"({"error_description":"x\u001b]0;retitled\u0007\u001b[2J"})", "keycloak error: x^[]0;retitled^G^[[2J"},
      {"error without description", ImplicitFlow, nullptr, R"({"error":"access_denied"})",
       "token contains an invalid number of segments"},
      {"body not JSON", ImplicitFlow, nullptr, "not json", "error decoding keycloak response: "},
      {"other nonce", ImplicitFlow, [](auto& s) { s.wrongNonce = true; }, "", "invalid nonce"},
      {"unknown kid", ImplicitFlow, [](auto& s) { s.unknownKid = true; }, "", "no key for kid"},
      {"code flow, other nonce", PKCECodeFlow, [](auto& s) { s.wrongNonce = true; }, "", "invalid nonce"},
      {"code flow, token endpoint down", PKCECodeFlow,
       [](auto& s) { s.tokenBody = "<html>502</html>"; s.tokenStatus = 502; }, "",
       "decoding token endpoint response failed: "},
      {"code flow, token answer too large", PKCECodeFlow,
       [](auto& s) { s.tokenBody = "{\"pad\":\"" + std::string(kMaxProviderAnswer, 'x') + "\"}"; }, "",
       "token request failed: Post \"" + idp.BaseURL() +
           "/auth/realms/NORVEK/protocol/openid-connect/token\": read: body limit exceeded"},
  };
  for (const auto& c : cases) {
    BrowserStandIn browser;
    if (!c.postInstead.empty()) browser.PostInstead(c.postInstead);
    idp.Configure([&](auto& s) {
      s = morlo::testing::IdpSwitches{};
      if (c.idp) c.idp(s);
    });
    auto r = Make(c.flow).Authenticate({"profile"});
    ASSERT_FALSE(r) << c.name;
    if (c.message.size() > 2 && c.message.substr(c.message.size() - 2) == ": ") {
      EXPECT_EQ(r.error().What().rfind(c.message, 0), 0u) << c.name << ": " << morlo::testing::Clipped(r.error().What());
    } else {
      EXPECT_EQ(morlo::testing::Clipped(r.error().What()), c.message) << c.name;
    }
    EXPECT_FALSE(readCache(ctx.env, Hash()).response) << c.name;
  }
}

TEST_F(BrowserLogin, CallbackRequestsOfTheCodeFlow) {
  // The test is the browser: it sends the callback requests itself.
  BrowserStandIn browser(BrowserStandIn::Mode::Ignore);
  Client c = Make(PKCECodeFlow);
  auto login = std::async(std::launch::async, [&] { return c.Authenticate({"profile"}); });
  std::string callback = WaitForCallback(browser);
  ASSERT_FALSE(callback.empty());
  std::string base = callback.substr(0, callback.size() - 9);
  auto& http = *ctx.http;

  auto notFound = http.Get(base + "/elsewhere");
  ASSERT_TRUE(notFound);
  EXPECT_EQ(notFound->status, 404);
  auto page = http.Get(callback);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("one sec..."), std::string::npos);
  http::Request put{"PUT", callback, {}, "x", true};
  EXPECT_EQ(http.Do(put)->status, 200);

  // A Referer without "code" hands over the empty code; the provider refuses it.
  http::Request post{"POST", callback, {{"Referer", callback + "?session_state=x"}}, "{}", true};
  auto answered = http.Do(post);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->body, "");
  auto r = login.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "keycloak returned with an error: Code not valid");
}

TEST_F(BrowserLogin, RefererThatIsNoURL) {
  BrowserStandIn browser(BrowserStandIn::Mode::Ignore);
  Client c = Make(PKCECodeFlow);
  auto login = std::async(std::launch::async, [&] { return c.Authenticate({"profile"}); });
  std::string callback = WaitForCallback(browser);
  ASSERT_FALSE(callback.empty());
  http::Request post{"POST", callback, {{"Referer", "::not a url"}}, "{}", true};
  ASSERT_TRUE(ctx.http->Do(post));
  auto r = login.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "error decoding referer url: parse \"::not a url\": missing protocol scheme");
}

TEST_F(BrowserLogin, TimeOut) {
  BrowserStandIn browser(BrowserStandIn::Mode::Ignore);
  ctx.loginTimeout = std::chrono::milliseconds(300);
  auto r = Make().Authenticate({"profile"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "timeout while authorizing");
  EXPECT_FALSE(readCache(ctx.env, Hash()).response);
}

TEST_F(BrowserLogin, OpenerThatCannotStart) {
  morlo::testing::TempDir empty;
  std::string oldPath = ::getenv("PATH");
  morlo::testing::SetEnv("PATH", empty.path().c_str());
  auto r = Make().Authenticate({"profile"});
  morlo::testing::SetEnv("PATH", oldPath.c_str());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "failed to open authentication URL:\nexec: \"xdg-open\": executable file not found in $PATH");
  EXPECT_EQ(out.str(), "");
}

// Nobody waits for the opener, so its complaints (xdg-open's on a machine
// without a browser) must not reach the terminal between the program's lines.
TEST(OpenURL, OpenerOutputGoesNowhere) {
  morlo::testing::TempDir dir;
  std::string log = dir.path() + "/fds";
  dir.Write("bin/xdg-open",
            "#!/bin/sh\necho 'www-browser: not found'; echo \"no method available for opening '$1'\" >&2\n"
            "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2)\n"
            "printf '%s\\n' \"$a\" \"$b\" \"$c\" > '" + log + ".tmp'; mv '" + log + ".tmp' '" + log + "'\n",
            0755);
  morlo::testing::ScopedEnv path("PATH", dir.path() + "/bin:" + ::getenv("PATH"));
  ASSERT_TRUE(openURL("http://localhost:1/callback", Environment::Process()));
  for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(dir.Read("fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(BrowserLogin, Ports) {
  BrowserStandIn browser;
  Client none = Make();
  none.Ports = {};
  auto noPort = none.Authenticate({"profile"});
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().What(), "no port provided");
  EXPECT_EQ(idp.Count("certs"), 1u);  // after the key set

  auto taken = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  int busy = (*taken)->Port();
  Client onlyBusy = Make();
  onlyBusy.Ports = {busy};
  auto failed = onlyBusy.Authenticate({"profile"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().What(),
            "listen tcp 127.0.0.1:" + std::to_string(busy) + ": bind: address already in use");

  Client next = Make();
  next.Ports = {busy, 0};
  auto r = next.Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
}

TEST_F(BrowserLogin, QuickSuccessionOnOneFixedPort) {
  BrowserStandIn browser;
  int port = (*Listener::Listen("127.0.0.1", 0))->Port();
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove_all(absCacheDirPath(ctx.env));
    Client c = Make();
    c.Ports = {port};
    auto r = c.Authenticate({"profile"});
    ASSERT_TRUE(r) << i << ": " << r.error().What();
  }
  EXPECT_EQ(browser.OpenedURLs().size(), 3u);
}

}  // namespace
}  // namespace morlo::auth
