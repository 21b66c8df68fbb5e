// The logins and a whole command behind a proxy: the service account's token
// request, the browser login's code exchange, a refresh and `get`, each
// through the tunnel to servers whose names resolve nowhere.

#include <gtest/gtest.h>

#include <sstream>

#include "auth/cache.h"
#include "auth/client.h"
#include "auth/endpoints.h"
#include "auth/service_account.h"
#include "base/crypto.h"
#include "client/root.h"
#include "testing/api_standin.h"
#include "testing/browser.h"
#include "testing/idp.h"
#include "testing/process.h"
#include "testing/proxy.h"
#include "testing/test_ca.h"

namespace morlo::auth {
namespace {

using testing::ProxyStandin;

const std::string kProvider = "https://idp.morlo.test";
const std::string kProxyAuth = "Basic " + Base64Encode("al:s3cret");

// Only these variables, and the process's PATH as it is at each lookup (the
// browser stand-in puts its opener there).
Environment Only(std::map<std::string, std::string> vars) {
  Environment env = Environment::Of({});
  env.lookup = [vars = std::move(vars)](const std::string& name) {
    if (name == "PATH") return Environment::Process().Get("PATH");
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  return env;
}

class LoginBehindProxy : public ::testing::Test {
 protected:
  LoginBehindProxy() {
    proxy.Map("idp.morlo.test", idp.Port());
    idp.AddServiceAccount("ci-bot", "account-pw");
  }

  Context Ctx() {
    Environment env = Only({{"HOME", home.path()},
                            {"SSL_CERT_FILE", testing::TestCertificates().caFile},
                            {"HTTPS_PROXY", "http://al:s3cret@" + proxy.Address()}});
    auto client = std::make_shared<http::Client>(env);
    return Context(std::move(env), std::move(client));
  }
  Client Browser(Context ctx) {
    Client c(std::move(ctx));
    c.Flow = PKCECodeFlow;
    c.Name = "norvek-morloctl";
    c.Ports = {0};
    c.KeycloakDomain = kProvider;
    c.Out = &out;
    return c;
  }
  // Each request of ours reached the provider through a tunnel, with the
  // proxy's credentials; `others` more came without (the browser's).
  void ExpectTunnelled(size_t others = 0) {
    size_t ours = 0, theirs = 0;
    for (const auto& r : proxy.Requests()) {
      EXPECT_EQ(r.line, "CONNECT idp.morlo.test:443 HTTP/1.1");
      (r.authorization == kProxyAuth ? ours : theirs)++;
    }
    EXPECT_EQ(ours + theirs, idp.Requests().size());
    EXPECT_EQ(theirs, others);
  }

  testing::IdentityProvider idp;
  ProxyStandin proxy;
  testing::TempDir home;
  std::ostringstream out;
};

TEST_F(LoginBehindProxy, ServiceAccount) {
  ServiceAccountClient sa(Ctx());
  sa.Username = "ci-bot";
  sa.Password = "account-pw";
  sa.KeycloakDomain = kProvider;
  auto r = sa.Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_FALSE(r->AccessToken.empty());
  EXPECT_EQ(idp.Count("token"), 1u);
  ExpectTunnelled();
}

TEST_F(LoginBehindProxy, BrowserLoginCodeExchange) {
  // The browser, played by the test, takes the same proxy from the process.
  testing::ScopedEnv browserProxy("HTTPS_PROXY", "http://" + proxy.Address());
  testing::BrowserStandIn browser;
  auto r = Browser(Ctx()).Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_FALSE(r->RefreshToken.empty());
  auto requests = idp.Requests();
  auto exchange = std::find_if(requests.begin(), requests.end(), [](auto& q) { return q.endpoint == "token"; });
  ASSERT_NE(exchange, requests.end());
  EXPECT_EQ(exchange->form["grant_type"].front(), "authorization_code");
  ExpectTunnelled(1);  // the browser's visit to the login page
}

TEST_F(LoginBehindProxy, Refresh) {
  testing::BrowserStandIn browser(testing::BrowserStandIn::Mode::Ignore);
  auto tokens = idp.IssueTokens("norvek-morloctl", "n1", "profile openid");
  Response stale;
  stale.RefreshToken = tokens["refresh_token"];
  stale.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(600);
  stale.Claims = {{"exp", 1}, {"nonce", "n1"}};
  stale.Scopes = {"profile", "openid"};
  Context ctx = Ctx();
  writeCache(ctx.env, requestHash(kProvider, "NORVEK", "norvek-morloctl", {"profile", "openid"}), stale);
  auto r = Browser(ctx).Authenticate({"profile"});
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_TRUE(browser.OpenedURLs().empty());
  auto requests = idp.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().form["grant_type"].front(), "refresh_token");
  ExpectTunnelled();
}

// `get` in-process with the real connectors: the token from the provider and
// the list from the API server, both through the proxy.
TEST(CommandBehindProxy, Get) {
  testing::IdentityProvider idp;
  idp.AddServiceAccount("ci-bot", "account-pw");
  testing::ApiStandin api{testing::ApiStandinOptions{
      .tls = std::make_shared<testing::ApiStandinTls>(testing::TestCertificates())}};
  ::norvek::morlo::api::Application app;
  app.set_namespace_("kelt-app");
  app.set_name("static");
  api.AddApplication(app);
  ProxyStandin proxy;
  proxy.Map("idp.morlo.test", idp.Port());
  proxy.Map("api.morlo.test", api.Port());
  testing::TempDir home;
  home.Write(".morloctl/config", "endpoints:\n- name: corp\n  domain: api.morlo.test:443\n");

  auto run = [&](const std::string& proxyURL) {
    std::istringstream in;
    std::ostringstream out, err;
    Environment env = Only({{"HOME", home.path()},
                            {"MORLOCTL_IDP_URL", kProvider},
                            {"SSL_CERT_FILE", testing::TestCertificates().caFile},
                            {"HTTPS_PROXY", proxyURL}});
    int status = client::Execute({"get", "apps", "--username", "ci-bot", "--password", "account-pw"},
                                 {in, out, err}, client::Connectors::Real(), env);
    return std::tuple{status, out.str(), err.str()};
  };

  auto [status, out, err] = run("http://al:s3cret@" + proxy.Address());
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(out.find("static"), std::string::npos) << out;
  std::vector<std::string> lines;
  for (const auto& r : proxy.Requests()) {
    lines.push_back(r.line.substr(0, r.line.rfind(' ')));
    EXPECT_EQ(r.authorization, kProxyAuth) << r.line;
  }
  // The channel connects before the login; then the token and the key set.
  EXPECT_EQ(lines, (std::vector<std::string>{"CONNECT api.morlo.test:443", "CONNECT idp.morlo.test:443",
                                             "CONNECT idp.morlo.test:443"}));
  ASSERT_EQ(api.Calls().size(), 1u);
  EXPECT_TRUE(api.Calls()[0].authorization.starts_with("Bearer ey"));

  // A proxy we cannot use ends the command before any connection.
  auto [status2, out2, err2] = run("socks5://al:s3cret@" + proxy.Address());
  EXPECT_EQ(status2, 1);
  EXPECT_EQ(err2, "unsupported proxy scheme \"socks5\" in HTTPS_PROXY: only http:// proxies are supported\n");
  EXPECT_EQ(api.Calls().size(), 1u);
}

// With MORLOCTL_DEBUG=1 each connection decision goes to standard error, one
// line each, with no secret in it; nothing else changes.
TEST(CommandBehindProxy, DebugLinesSayWhatEachConnectionDoes) {
  testing::IdentityProvider idp;
  idp.AddServiceAccount("ci-bot", "account-pw");
  testing::ApiStandin api{testing::ApiStandinOptions{
      .tls = std::make_shared<testing::ApiStandinTls>(testing::TestCertificates())}};
  ProxyStandin proxy;
  proxy.Map("idp.morlo.test", idp.Port());
  proxy.Map("api.morlo.test", api.Port());
  testing::TempDir home;
  home.Write(".morloctl/config", "endpoints:\n- name: corp\n  domain: api.morlo.test:443\n");
  auto run = [&](bool debug) {
    std::map<std::string, std::string> vars = {{"HOME", home.path()},
                                               {"MORLOCTL_IDP_URL", kProvider},
                                               {"SSL_CERT_FILE", testing::TestCertificates().caFile},
                                               {"HTTPS_PROXY", "http://al:s3cret@" + proxy.Address()},
                                               {"NO_PROXY", "127.0.0.1"}};
    if (debug) vars["MORLOCTL_DEBUG"] = "1";
    std::istringstream in;
    std::ostringstream out, err;
    int status = client::Execute({"get", "apps", "--username", "ci-bot", "--password", "account-pw"},
                                 {in, out, err}, client::Connectors::Real(), Only(vars));
    return std::tuple{status, out.str(), err.str()};
  };
  auto [status, out, err] = run(true);
  EXPECT_EQ(status, 0) << err;
  const std::string proxied = "through proxy http://al:xxxxx@" + proxy.Address() + " (HTTPS_PROXY)";
  const std::string token = "POST " + kProvider + "/auth/realms/NORVEK/protocol/openid-connect/token";
  for (const std::string& line : {
           "debug: configuration: " + home.path() + "/.morloctl/config\n",
           std::string("debug: server address \"api.morlo.test:443\" from the domain of endpoint \"corp\"\n"),
           "debug: API server api.morlo.test:443, TLS, " + proxied + "\n",
           std::string("debug: TLS roots: the system's"),
           std::string("debug: login: service account \"ci-bot\", unless the token cache serves\n"),
           "debug: token cache " + home.path() + "/.config/norvek/cli-auth/",
           "debug: " + token + ": " + proxied + "\n",
           "debug: " + token + ": 200 OK in ",
           std::string("debug: call ListApplications: OK in "),
       }) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\nin\n" << err;
  }
  for (const char* secret : {"account-pw", "s3cret", "Bearer", "Basic"}) EXPECT_EQ(err.find(secret), std::string::npos);
  // Only the lines are added; the cached token serves the second run.
  auto [plainStatus, plainOut, plainErr] = run(false);
  EXPECT_EQ(plainStatus, status);
  EXPECT_EQ(plainOut, out);
  EXPECT_EQ(plainErr, "");
  auto [againStatus, againOut, againErr] = run(true);
  EXPECT_NE(againErr.find("/.config/norvek/cli-auth/"), std::string::npos);
  EXPECT_NE(againErr.find(": hit\n"), std::string::npos) << againErr;
}

// An address that is no host and port reaches neither the proxy nor anything
// else: whether from --server, a configuration file a cloned repository
// carries, a proxy variable or the provider's setting.
TEST(CommandBehindProxy, AddressesThatAreNoneReachNothing) {
  ProxyStandin proxy;
  testing::TempDir home;
  testing::TempDir work;
  const std::string injected =
      "api.morlo.test:443 HTTP/1.1\\r\\nProxy-Authorization: Basic Zm9v\\r\\n\\r\\nGET http://intranet/ HTTP/1.1\\r\\nHost: intranet";
  work.Write("config.yaml", "endpoints:\n- name: cloned\n  domain: \"" + injected + "\"\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {"CR and LF in an endpoint's domain", {}, {},
       "invalid server address \"api.morlo.test:443 HTTP/1.1\\r\\nProxy-Authorization: Basic Zm9v\\r\\n\\r\\nGET "
       "http://intranet/ HTTP/1.1\\r\\nHost: intranet\" in the domain of endpoint \"cloned\": a host name holds only "
       "letters, digits, \"-\", \".\" and \"_\"\n"},
      {"a port past 65535", {"--server", "127.0.0.1:65617"}, {},
       "invalid server address \"127.0.0.1:65617\" in --server: the port is not a number from 1 to 65535\n"},
      {"a port of twenty digits", {"--server", "127.0.0.1:99999999999999999999"}, {},
       "invalid server address \"127.0.0.1:99999999999999999999\" in --server: the port is not a number from 1 to "
       "65535\n"},
      {"a blank in the host", {"--server", "api.morlo.test x:443"}, {},
       "invalid server address \"api.morlo.test x:443\" in --server: a host name holds only letters, digits, \"-\", "
       "\".\" and \"_\"\n"},
      {"a proxy port past 65535", {"--server", "api.morlo.test:443"}, {{"HTTPS_PROXY", "http://127.0.0.1:96936"}},
       "invalid proxy address \"http://127.0.0.1:96936\" in HTTPS_PROXY: the port is not a number from 1 to 65535\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars = {{"HOME", home.path()},
                                               {"MORLOCTL_IDP_URL", kProvider},
                                               {"SSL_CERT_FILE", testing::TestCertificates().caFile},
                                               {"HTTPS_PROXY", "http://al:s3cret@" + proxy.Address()}};
    for (const auto& [k, v] : c.env) vars[k] = v;
    Environment env = Only(vars);
    env.workDir = work.path();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"get", "apps", "--username", "ci-bot", "--password", "account-pw"});
    std::istringstream in;
    std::ostringstream out, err;
    int status = client::Execute(args, {in, out, err}, client::Connectors::Real(), env);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_TRUE(proxy.Requests().empty());
  }
}

}  // namespace
}  // namespace morlo::auth
