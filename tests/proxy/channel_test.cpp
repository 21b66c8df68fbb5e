// The API connection behind a proxy: a CONNECT tunnel chosen by our rule
// from the run's environment, never by gRPC's own reading of the process's.

#include <gtest/gtest.h>

#include "api/channel.h"
#include "api/client.h"
#include "base/crypto.h"
#include "testing/api_standin.h"
#include "testing/process.h"
#include "testing/proxy.h"
#include "testing/test_ca.h"

namespace morlo::api {
namespace {

using testing::ApiStandin;
using testing::ApiStandinOptions;
using testing::ApiStandinTls;
using testing::ProxyStandin;
using testing::ScopedEnv;

struct Platform {
  ApiStandin secure{ApiStandinOptions{.tls = std::make_shared<ApiStandinTls>(testing::TestCertificates())}};
  ApiStandin plain;
  ProxyStandin proxy;

  Platform() {
    proxy.Map("api.morlo.test", secure.Port());
    proxy.Map("plain-api.morlo.test", plain.Port());
  }
  std::string ProxyURL() const { return "http://al:s3cret@" + proxy.Address(); }
  Environment Env(std::map<std::string, std::string> vars) const {
    vars.emplace("SSL_CERT_FILE", testing::TestCertificates().caFile);
    return Environment::Of(std::move(vars));
  }
};

Result<pb::NamespaceList> List(const std::string& target, bool insecure, const Environment& env) {
  auto channel = Dial(target, insecure, env);
  if (!channel) return Fail(channel.error());
  return NewApiClient(std::move(*channel), nullptr, target, ProxyFailureWording(target, env))->ListNamespaces({});
}

TEST(ChannelBehindProxy, TunnelsToTheServerByName) {
  Platform p;
  const std::string auth = "Basic " + Base64Encode("al:s3cret");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string target;
    bool insecure;
    std::string connect;  // the tunnel asked for
  } cases[] = {
      {"TLS", {{"HTTPS_PROXY", p.ProxyURL()}}, "api.morlo.test:443", false, "CONNECT api.morlo.test:443 "},
      {"plaintext counts as https too", {{"HTTPS_PROXY", p.ProxyURL()}, {"HTTP_PROXY", "http://127.0.0.1:1"}},
       "plain-api.morlo.test:50051", true, "CONNECT plain-api.morlo.test:50051 "},
      {"lower case", {{"https_proxy", p.ProxyURL()}}, "api.morlo.test:443", false, "CONNECT api.morlo.test:443 "},
      {"upper case over lower case", {{"HTTPS_PROXY", p.ProxyURL()}, {"https_proxy", "http://127.0.0.1:1"}},
       "api.morlo.test:443", false, "CONNECT api.morlo.test:443 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = p.proxy.Requests().size();
    auto list = List(c.target, c.insecure, p.Env(c.env));
    ASSERT_TRUE(list) << list.error().What();
    auto requests = p.proxy.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_TRUE(requests.back().line.starts_with(c.connect)) << requests.back().line;
    EXPECT_EQ(requests.back().authorization, auth);
  }
  // The token reached the server through the tunnel; the proxy's credentials did not.
  EXPECT_EQ(p.secure.Calls().size(), 3u);
}

TEST(ChannelBehindProxy, GrpcCoreReadsNoVariables) {
  Platform p;
  // gRPC core's own variables in the process: a proxy for everything, and an
  // exception for the server, neither of which Go's rule knows.
  ScopedEnv grpcProxy("grpc_proxy", p.ProxyURL());
  ScopedEnv httpsProxy("https_proxy", p.ProxyURL());
  ScopedEnv noGrpcProxy("no_grpc_proxy", "api.morlo.test");
  ScopedEnv noProxy("no_proxy", "api.morlo.test");
  // No proxy in the run's environment: a loopback server is reached directly.
  auto direct = List(p.secure.Address(), false, p.Env({}));
  ASSERT_TRUE(direct) << direct.error().What();
  EXPECT_TRUE(p.proxy.Requests().empty());
  // A proxy in the run's environment is used for the name gRPC would exempt.
  auto tunnelled = List("api.morlo.test:443", false, p.Env({{"HTTPS_PROXY", p.ProxyURL()}}));
  ASSERT_TRUE(tunnelled) << tunnelled.error().What();
  EXPECT_EQ(p.proxy.Requests().size(), 1u);
  // NO_PROXY of the run's environment does exempt it: the name is then looked up, and resolves nowhere.
  auto excepted = List("api.morlo.test:443", false,
                       p.Env({{"HTTPS_PROXY", p.ProxyURL()}, {"NO_PROXY", "morlo.test"}}));
  ASSERT_FALSE(excepted);
  EXPECT_TRUE(excepted.error().What().starts_with("rpc error: code = Unavailable desc = ")) << excepted.error().What();
  EXPECT_EQ(p.proxy.Requests().size(), 1u);
}

TEST(ChannelBehindProxy, Failures) {
  struct Case {
    const char* name;
    std::function<void(ProxyStandin&)> setUp;
    std::function<std::string(const ProxyStandin&)> proxyURL;
    std::function<std::string(const ProxyStandin&)> error;
  } cases[] = {
      {"nothing listens", nullptr, [](const ProxyStandin&) { return "http://al:s3cret@127.0.0.1:1"; },
       [](const ProxyStandin&) {
         return std::string("rpc error: code = Unavailable desc = proxyconnect tcp: proxy http://al:xxxxx@127.0.0.1:1: "
                            "dial tcp 127.0.0.1:1: connect: connection refused");
       }},
      {"407 to CONNECT", [](ProxyStandin& p) { p.RequireAuthorization("Basic " + Base64Encode("al:right")); },
       [](const ProxyStandin& p) { return "http://al:s3cret@" + p.Address(); },
       [](const ProxyStandin& p) {
         return "rpc error: code = Unavailable desc = proxyconnect tcp: proxy http://al:xxxxx@" + p.Address() +
                " refused CONNECT api.morlo.test:443: 407 Proxy Authentication Required";
       }},
      {"403 to CONNECT", [](ProxyStandin& p) { p.Refuse("403 Forbidden"); },
       [](const ProxyStandin& p) { return "http://" + p.Address(); },
       [](const ProxyStandin& p) {
         return "rpc error: code = Unavailable desc = proxyconnect tcp: proxy http://" + p.Address() +
                " refused CONNECT api.morlo.test:443: 403 Forbidden";
       }},
      {"a proxy name nobody resolves", nullptr, [](const ProxyStandin&) { return "http://proxy.nothere.invalid:3128"; },
       [](const ProxyStandin&) {
         return std::string("rpc error: code = Unavailable desc = proxyconnect tcp: proxy "
                            "http://proxy.nothere.invalid:3128: dial tcp: lookup proxy.nothere.invalid: ");
       }},
      {"socks5", nullptr, [](const ProxyStandin& p) { return "socks5://al:s3cret@" + p.Address(); },
       [](const ProxyStandin&) {
         return std::string("unsupported proxy scheme \"socks5\" in HTTPS_PROXY: only http:// proxies are supported");
       }},
  };
  ApiStandin server{ApiStandinOptions{.tls = std::make_shared<ApiStandinTls>(testing::TestCertificates())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyStandin proxy;
    proxy.Map("api.morlo.test", server.Port());
    if (c.setUp) c.setUp(proxy);
    auto list = List("api.morlo.test:443", false,
                     Environment::Of({{"HTTPS_PROXY", c.proxyURL(proxy)},
                                      {"SSL_CERT_FILE", testing::TestCertificates().caFile}}));
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().What().starts_with(c.error(proxy))) << list.error().What();
    EXPECT_EQ(list.error().What().find("s3cret"), std::string::npos);
  }
  EXPECT_TRUE(server.Calls().empty());
}

// gRPC's texts for what went wrong through a proxy, as the HTTP client words
// the same failures; texts of other failures as they are.
TEST(ChannelBehindProxy, FailuresWordedAsTheOtherConnections) {
  auto proxy = http::ProxySettings::FromEnvironment(Environment::Of({{"HTTPS_PROXY", "http://al:s3cret@10.0.0.1:3128"}}))
                   .For(*http::ParseURL("https://api.morlo.test"));
  ASSERT_TRUE(proxy && *proxy);
  const std::string lead = "failed to connect to all addresses; last error: UNKNOWN: ipv4:10.0.0.1:3128: ";
  const std::string named = "proxyconnect tcp: proxy http://al:xxxxx@10.0.0.1:3128";
  struct Case {
    std::string grpc, ours;
  } cases[] = {
      {lead + "HTTP proxy returned response code 407",
       named + " refused CONNECT api.morlo.test:443: 407 Proxy Authentication Required"},
      {lead + "HTTP proxy returned response code 477", named + " refused CONNECT api.morlo.test:443: 477"},
      {lead + "Failed to connect to remote host: Connection refused",
       named + ": dial tcp 10.0.0.1:3128: connect: connection refused"},
      {lead + "FD Shutdown", named + " gave no tunnel to api.morlo.test:443 within 20s"},
      {"DNS resolution failed for 10.0.0.1:3128: C-ares status is not ARES_SUCCESS qtype=A name=10.0.0.1 "
       "is_balancer=0: Domain name not found",
       named + ": dial tcp: lookup 10.0.0.1: no such host"},
      {"DNS resolution failed for 10.0.0.1:3128: C-ares status is not ARES_SUCCESS qtype=A name=10.0.0.1 "
       "is_balancer=0: DNS query cancelled",
       named + ": dial tcp: lookup 10.0.0.1: i/o timeout"},
      {lead + "Socket closed", lead + "Socket closed"},
      {"Deadline Exceeded", "Deadline Exceeded"},
      {"no access to kelt-prod", "no access to kelt-prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grpc);
    EXPECT_EQ(ProxyFailureText(c.grpc, **proxy, "api.morlo.test:443"), c.ours);
  }
}

}  // namespace
}  // namespace morlo::api
