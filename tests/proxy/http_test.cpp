// The HTTP client behind a proxy: CONNECT tunnels for https, the absolute
// form for http, the rule asked on every hop, and the errors Go gives.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ssl.hpp>

#include "net/http_server.h"
#include "base/crypto.h"
#include "net/http.h"
#include "testing/proxy.h"
#include "testing/test_ca.h"

namespace morlo::http {
namespace {

using auth::HttpServer;
using auth::Listener;
using auth::ServerRequest;
using auth::ServerResponse;
using testing::ProxyStandin;

// Answers with what reached it; /hop redirects to the X-Next header's URL.
ServerResponse Echo(const ServerRequest& req) {
  ServerResponse res;
  if (req.Path() == "/hop") {
    res.status = 302;
    res.headers = {{"Location", req.Header("X-Next")}};
    return res;
  }
  res.body = req.method + " " + req.target + " host=" + req.Header("Host") +
             " proxy-auth=" + req.Header("Proxy-Authorization");
  return res;
}

std::string Basic(const std::string& userPassword) { return "Basic " + Base64Encode(userPassword); }

struct Servers {
  HttpServer tls{std::move(*Listener::Listen("127.0.0.1", 0)), Echo, &testing::TestServerTLS()};
  HttpServer plain{std::move(*Listener::Listen("127.0.0.1", 0)), Echo};
  ProxyStandin proxy;

  Servers() {
    tls.Start();
    plain.Start();
    proxy.Map("tools.morlo.test", tls.Port());
    proxy.Map("plain.morlo.test", plain.Port());
  }
  std::string ProxyURL(const std::string& userinfo = "al:s3cret@") const {
    return "http://" + userinfo + proxy.Address();
  }
  std::string Direct() const { return "https://127.0.0.1:" + std::to_string(tls.Port()); }
};

std::vector<std::string> Lines(const ProxyStandin& proxy) {
  std::vector<std::string> lines;
  for (const auto& r : proxy.Requests()) lines.push_back(r.line + " auth=" + r.authorization);
  return lines;
}

TEST(HTTPBehindProxy, TunnelsAndForwards) {
  Servers s;
  const std::string auth = " auth=" + Basic("al:s3cret");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string url;
    Headers headers;
    std::string body;                  // what the server saw
    std::vector<std::string> proxied;  // what the proxy saw
  } cases[] = {
      {"https through a tunnel", {{"HTTPS_PROXY", s.ProxyURL()}}, "https://tools.morlo.test/x?y=1", {},
       "GET /x?y=1 host=tools.morlo.test proxy-auth=", {"CONNECT tools.morlo.test:443 HTTP/1.1" + auth}},
      {"lower-case variable, no user", {{"https_proxy", s.ProxyURL("")}}, "https://tools.morlo.test:8443/x", {},
       "GET /x host=tools.morlo.test:8443 proxy-auth=", {"CONNECT tools.morlo.test:8443 HTTP/1.1 auth="}},
      {"http in absolute form", {{"HTTP_PROXY", s.ProxyURL()}}, "http://plain.morlo.test/p?q", {},
       "GET /p?q host=plain.morlo.test proxy-auth=", {"GET http://plain.morlo.test/p?q HTTP/1.1" + auth}},
      {"redirect to a loopback server goes direct", {{"HTTPS_PROXY", s.ProxyURL()}}, "https://tools.morlo.test/hop",
       {{"X-Next", s.Direct() + "/done"}}, "GET /done host=127.0.0.1:" + std::to_string(s.tls.Port()) + " proxy-auth=",
       {"CONNECT tools.morlo.test:443 HTTP/1.1" + auth}},
      {"redirect from a loopback server goes through", {{"HTTPS_PROXY", s.ProxyURL()}}, s.Direct() + "/hop",
       {{"X-Next", "https://tools.morlo.test/done"}}, "GET /done host=tools.morlo.test proxy-auth=",
       {"CONNECT tools.morlo.test:443 HTTP/1.1" + auth}},
      {"redirect past NO_PROXY", {{"HTTPS_PROXY", s.ProxyURL()}, {"NO_PROXY", "idp.morlo.test"}},
       "https://tools.morlo.test/hop", {{"X-Next", s.Direct() + "/done"}},
       "GET /done host=127.0.0.1:" + std::to_string(s.tls.Port()) + " proxy-auth=",
       {"CONNECT tools.morlo.test:443 HTTP/1.1" + auth}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env["SSL_CERT_FILE"] = testing::TestCertificates().caFile;
    Client client(Environment::Of(env));
    Request request;
    request.url = c.url;
    request.headers = c.headers;
    auto res = client.Do(request);
    ASSERT_TRUE(res) << res.error().What();
    EXPECT_EQ(res->body, c.body);
    auto lines = Lines(s.proxy);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(seen), lines.end()), c.proxied);
    seen = lines.size();
  }
}

TEST(HTTPBehindProxy, ExceptedNamesAndLocalhostGoDirect) {
  Servers s;
  // Excepted: looked up directly, and the name resolves nowhere here.
  Client excepted(Environment::Of({{"HTTPS_PROXY", s.ProxyURL()}, {"NO_PROXY", ".morlo.test"}}));
  auto res = excepted.Get("https://tools.morlo.test/x");
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().What().starts_with("Get \"https://tools.morlo.test/x\": dial tcp: lookup tools.morlo.test"))
      << res.error().What();
  // The login callback's address is never proxied, whatever the variables say.
  Client local(Environment::Of({{"HTTP_PROXY", s.ProxyURL()}, {"HTTPS_PROXY", s.ProxyURL()}}));
  res = local.Get("http://localhost:" + std::to_string(s.plain.Port()) + "/callback");
  ASSERT_TRUE(res) << res.error().What();
  EXPECT_TRUE(res->body.starts_with("GET /callback ")) << res->body;
  EXPECT_TRUE(s.proxy.Requests().empty());
}

TEST(HTTPBehindProxy, FailuresNameTheProxy) {
  const std::string url = "https://tools.morlo.test/url-schema.json";
  const std::string prefix = "Get \"" + url + "\": ";
  auto at = [](const ProxyStandin& p) { return "http://al:xxxxx@" + p.Address(); };
  struct Case {
    const char* name;
    std::function<void(ProxyStandin&)> setUp;
    std::function<std::string(const ProxyStandin&)> proxyURL;
    std::function<std::string(const ProxyStandin&)> error;
  } cases[] = {
      {"nothing listens", nullptr, [](const ProxyStandin&) { return "http://al:s3cret@127.0.0.1:1"; },
       [](const ProxyStandin&) {
         return "proxyconnect tcp: proxy http://al:xxxxx@127.0.0.1:1: dial tcp 127.0.0.1:1: connect: connection refused";
       }},
      {"407 to CONNECT", [](ProxyStandin& p) { p.RequireAuthorization(Basic("al:right")); },
       [](const ProxyStandin& p) { return "http://al:s3cret@" + p.Address(); },
       [&](const ProxyStandin& p) {
         return "proxyconnect tcp: proxy " + at(p) + " refused CONNECT tools.morlo.test:443: 407 Proxy Authentication Required";
       }},
      {"403 to CONNECT", [](ProxyStandin& p) { p.Refuse("403 Forbidden"); },
       [](const ProxyStandin& p) { return "http://al:s3cret@" + p.Address(); },
       [&](const ProxyStandin& p) { return "proxyconnect tcp: proxy " + at(p) + " refused CONNECT tools.morlo.test:443: 403 Forbidden"; }},
      // Beast refuses the answer whole: nothing of it reaches the terminal.
      {"control characters in the reason", [](ProxyStandin& p) { p.Refuse("403 No\x1b[31m way"); },
       [](const ProxyStandin& p) { return "http://al:s3cret@" + p.Address(); },
       [&](const ProxyStandin& p) { return "proxyconnect tcp: proxy " + at(p) + ": read: bad reason"; }},
      // A proxy that echoes what it got: its credentials are masked.
      {"an echoing proxy", [](ProxyStandin& p) { p.Refuse("403 you sent " + Basic("al:s3cret") + " for al:s3cret"); },
       [](const ProxyStandin& p) { return "http://al:s3cret@" + p.Address(); },
       [&](const ProxyStandin& p) {
         return "proxyconnect tcp: proxy " + at(p) + " refused CONNECT tools.morlo.test:443: 403 you sent Basic xxxxx for xxxxx";
       }},
      {"socks5", nullptr, [](const ProxyStandin& p) { return "socks5://al:s3cret@" + p.Address(); },
       [](const ProxyStandin&) {
         return std::string("unsupported proxy scheme \"socks5\" in HTTPS_PROXY: only http:// proxies are supported");
       }},
      {"unparsable, password masked", nullptr, [](const ProxyStandin&) { return "http://al:s3cret@proxy:port"; },
       [](const ProxyStandin&) {
         return std::string("invalid proxy address \"http://al:xxxxx@proxy:port\" in HTTPS_PROXY: invalid port \":port\" after host");
       }},
      {"unparsable for its password, masked", nullptr, [](const ProxyStandin&) { return "al:s3c/ret@127.0.0.1:1"; },
       [](const ProxyStandin&) {
         return std::string("invalid proxy address \"http://al:xxxxx@127.0.0.1:1\" in HTTPS_PROXY: its user name or "
                            "password holds \"/\", \"?\" or \"#\", which must be percent-encoded");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyStandin proxy;
    if (c.setUp) c.setUp(proxy);
    Client client(Environment::Of({{"HTTPS_PROXY", c.proxyURL(proxy)}}));
    auto res = client.Get(url);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().What(), prefix + c.error(proxy));
    EXPECT_EQ(res.error().What().find("s3cret"), std::string::npos);
  }
}

// A listening socket that never accepts. Connections complete into its
// queue and then hear nothing; once the queue is full, the next one cannot
// even connect.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~Silent() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Fills the queue: connections beyond it wait for ever.
  void Fill() {
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(fd);
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Connecting is bounded step by step: a peer that stays silent ends the
// request with an error once its step's time is up.
TEST(HTTPBounds, SilentPeersEndTheRequest) {
  const Timeouts shortly{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                         std::chrono::milliseconds(300)};
  struct Case {
    const char* name;
    bool fill;
    bool viaProxy;
    std::function<std::string(const Silent&)> error;
  } cases[] = {
      {"a server that never takes the connection", true, false,
       [](const Silent& s) { return "dial tcp " + s.Address() + ": i/o timeout"; }},
      {"a proxy that never takes the connection", true, true,
       [](const Silent& s) {
         return "proxyconnect tcp: proxy http://al:xxxxx@" + s.Address() + ": dial tcp " + s.Address() + ": i/o timeout";
       }},
      {"a proxy that never answers CONNECT", false, true,
       [](const Silent& s) {
         return "proxyconnect tcp: proxy http://al:xxxxx@" + s.Address() + " gave no tunnel to tools.morlo.test:443 within 300ms";
       }},
      {"a server that never answers the TLS handshake", false, false,
       [](const Silent&) { return std::string("net/http: TLS handshake timeout"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Silent silent;
    if (c.fill) silent.Fill();
    std::string url = c.viaProxy ? "https://tools.morlo.test/x" : "https://" + silent.Address() + "/x";
    Client client(Environment::Of({{"HTTPS_PROXY", c.viaProxy ? "http://al:s3cret@" + silent.Address() : ""}}),
                  shortly);
    auto res = client.Get(url);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().What(), "Get \"" + url + "\": " + c.error(silent));
  }
}

}  // namespace
}  // namespace morlo::http
