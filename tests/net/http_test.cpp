// The program's HTTP client against a real HTTPS server in the test process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <optional>

#include "net/http_server.h"
#include "net/http.h"
#include "testing/certificates.h"
#include "testing/process.h"
#include "testing/test_ca.h"

namespace morlo::http {
namespace {

using auth::HttpServer;
using auth::Listener;
using auth::ServerRequest;
using auth::ServerResponse;

// Answers with the request it saw; /go/<n> redirects n times, /see-other 303s
// and /temporary 307s to X-Next (or /done).
ServerResponse Echo(const ServerRequest& req) {
  ServerResponse res;
  std::string path = req.Path();
  if (path.rfind("/go/", 0) == 0) {
    int n = std::stoi(path.substr(4));
    res.status = 302;
    res.headers = {{"Location", n > 1 ? "/go/" + std::to_string(n - 1) : "/done"}};
    return res;
  }
  if (path == "/see-other" || path == "/temporary") {
    res.status = path == "/temporary" ? 307 : 303;
    res.headers = {{"Location", req.Header("X-Next").empty() ? "/done" : req.Header("X-Next")}};
    return res;
  }
  res.body = req.method + " " + req.target + " auth=" + req.Header("Authorization") + " host=" + req.Header("Host") +
             " body=" + req.body;
  return res;
}

class HTTPClient : public ::testing::Test {
 protected:
  HTTPClient() : server(std::move(*Listener::Listen("127.0.0.1", 0)), Echo, &morlo::testing::TestServerTLS()) {
    server.Start();
    base = "https://127.0.0.1:" + std::to_string(server.Port());
  }
  HttpServer server;
  std::string base;
};

TEST_F(HTTPClient, GetAndFormPostWithBasicAuth) {
  auto get = Client(Environment::Process()).Get(base + "/certs?x=1");
  ASSERT_TRUE(get) << get.error().What();
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "GET /certs?x=1 auth= host=127.0.0.1:" + std::to_string(server.Port()) + " body=");

  auto post = Client(Environment::Process()).PostForm(base + "/token", {{"scope", {"a b"}}, {"grant_type", {"x&y"}}},
                                           BasicAuth{"user", "p:w"});
  ASSERT_TRUE(post) << post.error().What();
  EXPECT_EQ(post->body, "POST /token auth=Basic dXNlcjpwOnc= host=127.0.0.1:" + std::to_string(server.Port()) +
                            " body=grant_type=x%26y&scope=a+b");
}

TEST_F(HTTPClient, FollowsRedirectsUpToTen) {
  auto ok = Client(Environment::Process()).Get(base + "/go/10");
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_EQ(ok->body.substr(0, 9), "GET /done");

  auto tooMany = Client(Environment::Process()).Get(base + "/go/11");
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().What(), "Get \"" + base + "/go/1\": stopped after 10 redirects");

  // 303 after a POST continues as GET without the body.
  auto seeOther = Client(Environment::Process()).PostForm(base + "/see-other", {{"a", {"b"}}});
  ASSERT_TRUE(seeOther);
  EXPECT_EQ(seeOther->body.substr(0, 9), "GET /done");

  Request manual;
  manual.url = base + "/go/1";
  manual.followRedirects = false;
  EXPECT_EQ(Client(Environment::Process()).Do(manual)->status, 302);
}

TEST_F(HTTPClient, CredentialsStayWithTheirHost) {
  std::string other = "https://localhost:" + std::to_string(server.Port()) + "/done";
  Request req{"GET", base + "/see-other", {{"Authorization", "Bearer t"}, {"X-Next", other}}, "", true};
  auto res = Client(Environment::Process()).Do(req);
  ASSERT_TRUE(res) << res.error().What();
  EXPECT_NE(res->body.find("auth= host=localhost:"), std::string::npos) << res->body;
}

TEST_F(HTTPClient, CredentialsNeverLeaveForClearTextOrAnotherHost) {
  std::atomic<int> clearHits = 0;
  HttpServer clear(std::move(*Listener::Listen("127.0.0.1", 0)), [&](const ServerRequest& req) {
    ++clearHits;
    return Echo(req);
  });
  clear.Start();
  std::string clearURL = "http://127.0.0.1:" + std::to_string(clear.Port()) + "/done";
  std::string otherHost = "https://localhost:" + std::to_string(server.Port()) + "/done";
  struct Case {
    const char* name;
    std::string path, next;
    bool post;
    std::string want;  // the answer's body start, or the error's end when `refused`
    bool refused;
  };
  const Case cases[] = {
      {"303 to http after a form", "/see-other", clearURL, true,
       "refusing to follow a redirect from https to http: \"" + clearURL + "\"", true},
      {"307 to http with the form", "/temporary", clearURL, true,
       "refusing to follow a redirect from https to http: \"" + clearURL + "\"", true},
      {"303 to http after a GET", "/see-other", clearURL, false,
       "refusing to follow a redirect from https to http: \"" + clearURL + "\"", true},
      {"307 to another host with the form", "/temporary", otherHost, true,
       "refusing to send the request body to another host on redirect: \"" + otherHost + "\"", true},
      {"307 on the same host keeps form and credentials", "/temporary", "", true,
       "POST /done auth=Basic dXNlcjpwdw== host=127.0.0.1:" + std::to_string(server.Port()) + " body=password=pw", false},
      {"303 to another host drops the credentials", "/see-other", otherHost, true,
       "GET /done auth= host=localhost:", false},
  };
  for (const auto& c : cases) {
    Request req{c.post ? "POST" : "GET", base + c.path, {{"Authorization", "Basic dXNlcjpwdw=="}}, "", true};
    if (c.post) {
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.body = "password=pw";
    }
    if (!c.next.empty()) req.headers.emplace_back("X-Next", c.next);
    auto res = Client(Environment::Process()).Do(req);
    if (c.refused) {
      ASSERT_FALSE(res) << c.name << ": " << res->body;
      EXPECT_TRUE(res.error().What().ends_with(c.want)) << c.name << ": " << res.error().What();
    } else {
      ASSERT_TRUE(res) << c.name << ": " << res.error().What();
      EXPECT_TRUE(res->body.starts_with(c.want)) << c.name << ": " << res->body;
    }
  }
  EXPECT_EQ(clearHits, 0);
  clear.Shutdown();
}

TEST_F(HTTPClient, OverlongHeadersAreAnErrorNotAnAbort) {
  const std::string longText(65000, 'p');
  auto basic = Client(Environment::Process()).PostForm(base + "/token", {{"a", {"b"}}}, BasicAuth{"user", longText});
  ASSERT_FALSE(basic);
  EXPECT_EQ(basic.error().What(), "Post \"" + base + "/token\": field value too large");
}

TEST(HTTPClientTLS, RefusesACertificateForAnotherHost) {
  // 127.0.0.2 reaches the loopback too, but the certificate names 127.0.0.1 only.
  auto listener = Listener::Listen("127.0.0.2", 0);
  ASSERT_TRUE(listener) << listener.error().What();
  HttpServer server(std::move(*listener), Echo, &morlo::testing::TestServerTLS());
  server.Start();
  auto res = Client(Environment::Process()).Get("https://127.0.0.2:" + std::to_string(server.Port()) + "/");
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().What().find("certificate"), std::string::npos) << res.error().What();
}

// The HTTPS client trusts what the API connection trusts: the same store,
// the name among the alternative names only.
TEST(HTTPClientTLS, SharesTheTrustOfTheApiConnection) {
  const long day = 24 * 3600;
  struct Case {
    const char* name;
    morlo::testing::CertificateOptions certs;
    bool hashedDir;  // the authority in a hashed SSL_CERT_DIR, else in SSL_CERT_FILE
    std::string host;
    const char* refusal;  // part of the error text; nullptr: accepted
  } cases[] = {
      {"through SSL_CERT_DIR alone", {}, true, "localhost", nullptr},
      {"through an intermediate", {.intermediate = true}, false, "127.0.0.1", nullptr},
      {"name only in the common name", {.names = {"localhost"}, .commonNameOnly = true}, false, "localhost",
       "tls: failed to verify certificate: hostname mismatch"},
      {"expired", {.notBefore = -2 * day, .notAfter = -day}, true, "127.0.0.1",
       "tls: failed to verify certificate: certificate has expired"},
      {"self-signed leaf", {.selfSigned = true}, false, "127.0.0.1",
       "tls: failed to verify certificate: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto certs = morlo::testing::Certificates::Make(c.certs);
    morlo::testing::TempDir dir;
    std::optional<std::string> file, dirs;
    if (c.hashedDir) {
      dirs = dir.path();
      dir.Write(morlo::testing::HashedName(certs.caPem), certs.caPem);
    } else {
      file = dir.Write("ca.pem", certs.caPem);
    }
    morlo::testing::ScopedEnv fileEnv("SSL_CERT_FILE", file);
    morlo::testing::ScopedEnv dirEnv("SSL_CERT_DIR", dirs);
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
    tls.use_certificate_chain(boost::asio::buffer(certs.certPem));
    tls.use_private_key(boost::asio::buffer(certs.keyPem), boost::asio::ssl::context::pem);
    HttpServer server(std::move(*Listener::Listen("127.0.0.1", 0)), Echo, &tls);
    server.Start();
    Client client(Environment::Process());
    auto res = client.Get("https://" + c.host + ":" + std::to_string(server.Port()) + "/");
    if (!c.refusal) {
      EXPECT_TRUE(res) << res.error().What();
    } else {
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().What().find(c.refusal), std::string::npos) << res.error().What();
    }
  }
}

TEST(URLs, ParseAndEncode) {
  auto u = ParseURL("http://localhost:31007/callback?code=a%2Bb&session_state=s#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->Hostname(), "localhost");
  EXPECT_EQ(u->Port(), "31007");
  EXPECT_EQ(u->path, "/callback");
  EXPECT_EQ(ParseQuery(u->rawQuery)["code"], std::vector<std::string>{"a+b"});
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_TRUE(ParseURL(""));
  EXPECT_EQ(ParseURL("::nonsense").error().What(), "parse \"::nonsense\": missing protocol scheme");
  EXPECT_EQ(ParseURL("http://a\x01").error().What(), "parse \"http://a\\x01\": net/url: invalid control character in URL");
  EXPECT_EQ(EncodeForm({{"b", {"1 2"}}, {"a", {"x/y~z"}}}), "a=x%2Fy~z&b=1+2");
}

// A password in a URL (an identity provider or update server address with
// "user:password@") never shows in an error: masked as Go's URL.Redacted does.
TEST(URLs, PasswordsAreMaskedInTexts) {
  struct Case {
    std::string raw, shown;
  } cases[] = {
      {"https://user:SECRETPW@idp.example/auth", "https://user:xxxxx@idp.example/auth"},
      {"https://user:@idp.example", "https://user:xxxxx@idp.example"},
      {"https://u:p:q@r@idp.example:8443/x@y?a=b@c", "https://u:xxxxx@idp.example:8443/x@y?a=b@c"},
      {"https://user@idp.example/a:b@c", "https://user@idp.example/a:b@c"},
      {"https://idp.example:8443/path", "https://idp.example:8443/path"},
      {"//u:p@host", "//u:xxxxx@host"},
      {"not a url: x@y", "not a url: x@y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Redacted(c.raw), c.shown) << c.raw;
  EXPECT_EQ(ParseURL("https://user:SECRETPW@host:port/").error().What(),
            "parse \"https://user:xxxxx@host:port/\": invalid port \":port\" after host");
}

TEST_F(HTTPClient, PasswordsInURLsAreMaskedInErrors) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // bound, never listening: refuses
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string port = std::to_string(ntohs(a.sin_port));
  auto refused = Client(Environment::Process()).Get("https://user:SECRETPW@127.0.0.1:" + port + "/url-schema.json");
  ::close(fd);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "Get \"https://user:xxxxx@127.0.0.1:" + port +
                                        "/url-schema.json\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");

  Request req{"GET", base + "/see-other", {{"X-Next", "http://u:SECRETPW@127.0.0.1:1/x"}}, "", true};
  req.url.insert(req.url.find("//") + 2, "user:SECRETPW@");
  auto redirected = Client(Environment::Process()).Do(req);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().What().find("SECRETPW"), std::string::npos) << redirected.error().What();
  EXPECT_NE(redirected.error().What().find("\"http://u:xxxxx@127.0.0.1:1/x\""), std::string::npos)
      << redirected.error().What();
}

}  // namespace
}  // namespace morlo::http
