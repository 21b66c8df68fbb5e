// The proxy rule: which proxy, if any, a request URL goes through.

#include "net/proxy.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace morlo::http {
namespace {

TEST(ProxyRule, ChoosesAsGoDoes) {
  const std::string p = "http://proxy.corp:3128";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string want;  // the proxy (redacted), "" for direct, or "error: ..."
  } cases[] = {
      {"https through HTTPS_PROXY", {{"HTTPS_PROXY", p}}, "https://api.morlo.test", p},
      {"http through HTTP_PROXY", {{"HTTP_PROXY", p}}, "http://tools.morlo.test/x", p},
      {"http ignores HTTPS_PROXY", {{"HTTPS_PROXY", p}}, "http://tools.morlo.test/x", ""},
      {"https ignores HTTP_PROXY", {{"HTTP_PROXY", p}}, "https://tools.morlo.test/x", ""},
      {"lower case alone", {{"https_proxy", p}}, "https://api.morlo.test", p},
      {"upper case over lower case", {{"HTTPS_PROXY", p}, {"https_proxy", "http://lower:1"}}, "https://a.test", p},
      {"empty upper case falls to lower", {{"HTTPS_PROXY", ""}, {"https_proxy", p}}, "https://a.test", p},
      {"grpc_proxy is not read", {{"grpc_proxy", p}}, "https://a.test", ""},
      {"no scheme means http", {{"HTTPS_PROXY", "proxy.corp:3128"}}, "https://a.test", p},
      {"user and password kept, shown masked", {{"HTTPS_PROXY", "http://al:s3cret@proxy.corp:3128"}},
       "https://a.test", "http://al:xxxxx@proxy.corp:3128"},
      {"scheme of another kind", {{"HTTPS_PROXY", "ftp://a.test"}}, "ftp://a.test", ""},
      // Never proxied.
      {"localhost", {{"HTTP_PROXY", p}}, "http://localhost:31007/callback", ""},
      {"localhost in capitals", {{"HTTPS_PROXY", p}}, "https://LOCALHOST", ""},
      {"loopback IPv4", {{"HTTPS_PROXY", p}}, "https://127.0.0.1:8443", ""},
      {"loopback IPv4, anywhere in 127/8", {{"HTTPS_PROXY", p}}, "https://127.9.8.7", ""},
      {"loopback IPv6", {{"HTTPS_PROXY", p}}, "https://[::1]:8443", ""},
      {"loopback IPv4 in IPv6 form", {{"HTTPS_PROXY", p}}, "https://[::ffff:127.0.0.1]", ""},
      {"other addresses are", {{"HTTPS_PROXY", p}}, "https://192.0.2.1", p},
      // NO_PROXY.
      {"star", {{"HTTPS_PROXY", p}, {"NO_PROXY", "*"}}, "https://api.morlo.test", ""},
      {"name matches itself", {{"HTTPS_PROXY", p}, {"NO_PROXY", "morlo.test"}}, "https://morlo.test", ""},
      {"name matches subdomains", {{"HTTPS_PROXY", p}, {"NO_PROXY", "morlo.test"}}, "https://api.morlo.test", ""},
      {"name is no suffix of a label", {{"HTTPS_PROXY", p}, {"NO_PROXY", "morlo.test"}}, "https://xmorlo.test", p},
      {"leading dot: subdomains", {{"HTTPS_PROXY", p}, {"NO_PROXY", ".morlo.test"}}, "https://api.morlo.test", ""},
      {"leading dot: not the name", {{"HTTPS_PROXY", p}, {"NO_PROXY", ".morlo.test"}}, "https://morlo.test", p},
      {"star dot: subdomains", {{"HTTPS_PROXY", p}, {"NO_PROXY", "*.morlo.test"}}, "https://api.morlo.test", ""},
      {"star dot: not the name", {{"HTTPS_PROXY", p}, {"NO_PROXY", "*.morlo.test"}}, "https://morlo.test", p},
      {"name with port, same port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "api.morlo.test:443"}},
       "https://api.morlo.test", ""},
      {"name with port, other port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "api.morlo.test:8443"}},
       "https://api.morlo.test", p},
      {"list with blanks and capitals", {{"HTTPS_PROXY", p}, {"NO_PROXY", "a.test, Idp.Morlo.TEST ,,b.test"}},
       "https://idp.morlo.test/auth", ""},
      {"name in capitals", {{"HTTPS_PROXY", p}, {"NO_PROXY", "morlo.test"}}, "https://API.Morlo.Test", ""},
      {"IPv4 address", {{"HTTPS_PROXY", p}, {"NO_PROXY", "192.0.2.1"}}, "https://192.0.2.1", ""},
      {"IPv4 address, another", {{"HTTPS_PROXY", p}, {"NO_PROXY", "192.0.2.1"}}, "https://192.0.2.2", p},
      {"IPv4 address with port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "192.0.2.1:8443"}}, "https://192.0.2.1:8443", ""},
      {"IPv4 address, other port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "192.0.2.1:8443"}}, "https://192.0.2.1", p},
      {"IPv6 address", {{"HTTPS_PROXY", p}, {"NO_PROXY", "2001:db8::1"}}, "https://[2001:db8::1]:8443", ""},
      {"IPv6 address with port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "[2001:db8::1]:443"}}, "https://[2001:db8::1]", ""},
      {"IPv6 address, other port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "[2001:db8::1]:443"}},
       "https://[2001:db8::1]:8443", p},
      {"IPv4 range", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.200.3.4", ""},
      {"IPv4 range, outside", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.0.0.1", p},
      {"IPv4 range, not names", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "https://api.morlo.test", p},
      {"IPv6 range", {{"HTTPS_PROXY", p}, {"NO_PROXY", "fd00::/8"}}, "https://[fd12::5]", ""},
      {"IPv6 range, outside", {{"HTTPS_PROXY", p}, {"NO_PROXY", "fd00::/8"}}, "https://[fe80::5]", p},
      {"lower-case no_proxy alone", {{"HTTPS_PROXY", p}, {"no_proxy", "morlo.test"}}, "https://api.morlo.test", ""},
      {"NO_PROXY over no_proxy", {{"HTTPS_PROXY", p}, {"NO_PROXY", "other.test"}, {"no_proxy", "morlo.test"}},
       "https://api.morlo.test", p},
      {"no_grpc_proxy is not read", {{"HTTPS_PROXY", p}, {"no_grpc_proxy", "morlo.test"}}, "https://api.morlo.test", p},
      // Proxies we cannot use are errors, never a direct connection.
      {"socks5", {{"HTTPS_PROXY", "socks5://127.0.0.1:1080"}}, "https://a.test",
       "error: unsupported proxy scheme \"socks5\" in HTTPS_PROXY: only http:// proxies are supported"},
      {"https proxy", {{"https_proxy", "https://proxy.corp"}}, "https://a.test",
       "error: unsupported proxy scheme \"https\" in https_proxy: only http:// proxies are supported"},
      {"bad port, password masked", {{"HTTP_PROXY", "http://al:s3cret@proxy.corp:port"}}, "http://a.test",
       "error: invalid proxy address \"http://al:xxxxx@proxy.corp:port\" in HTTP_PROXY: invalid port \":port\" after host"},
      {"no scheme, bad port, password masked", {{"HTTPS_PROXY", "u:S3CRpw@127.0.0.1:abc"}}, "https://a.test",
       "error: invalid proxy address \"http://u:xxxxx@127.0.0.1:abc\" in HTTPS_PROXY: invalid port \":abc\" after host"},
      {"\"/\" in the password", {{"HTTPS_PROXY", "http://u:S3/CR@proxy.corp:3128"}}, "https://a.test",
       "error: invalid proxy address \"http://u:xxxxx@proxy.corp:3128\" in HTTPS_PROXY: its user name or password holds "
       "\"/\", \"?\" or \"#\", which must be percent-encoded"},
      {"\"#\" and \"?\" in the password", {{"HTTPS_PROXY", "u:S3#C?R@proxy.corp:3128"}}, "https://a.test",
       "error: invalid proxy address \"http://u:xxxxx@proxy.corp:3128\" in HTTPS_PROXY: its user name or password holds "
       "\"/\", \"?\" or \"#\", which must be percent-encoded"},
      {"broken escape in the password", {{"HTTPS_PROXY", "http://u:S3CR%zz@proxy.corp:3128"}}, "https://a.test",
       "error: invalid proxy address \"http://u:xxxxx@proxy.corp:3128\" in HTTPS_PROXY: invalid percent escape in its "
       "user name or password"},
      {"a port that would wrap", {{"HTTPS_PROXY", "http://127.0.0.1:96936"}}, "https://a.test",
       "error: invalid proxy address \"http://127.0.0.1:96936\" in HTTPS_PROXY: the port is not a number from 1 to 65535"},
      {"port 0", {{"HTTPS_PROXY", "127.0.0.1:0"}}, "https://a.test",
       "error: invalid proxy address \"http://127.0.0.1:0\" in HTTPS_PROXY: the port is not a number from 1 to 65535"},
      {"a host no name has", {{"HTTPS_PROXY", "http://proxy corp:3128"}}, "https://a.test",
       "error: invalid proxy address \"http://proxy corp:3128\" in HTTPS_PROXY: a host name holds only letters, digits, "
       "\"-\", \".\" and \"_\""},
      {"no host", {{"HTTPS_PROXY", "http://"}}, "https://a.test",
       "error: invalid proxy address \"http://\" in HTTPS_PROXY: missing host"},
      {"unusable proxy, excepted host", {{"HTTPS_PROXY", "socks5://x"}, {"NO_PROXY", "a.test"}}, "https://a.test", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = ParseURL(c.url);
    ASSERT_TRUE(url) << url.error().What();
    auto got = ProxySettings::FromEnvironment(Environment::Of(c.env)).For(*url);
    std::string text = !got ? "error: " + got.error().What() : *got ? (*got)->Redacted() : "";
    EXPECT_EQ(text, c.want);
  }
}

TEST(ProxyRule, AddressAndAuthorization) {
  struct Case {
    std::string proxy, address, authorization;
  } cases[] = {
      {"http://proxy.corp", "proxy.corp:80", ""},
      {"http://proxy.corp:3128", "proxy.corp:3128", ""},
      {"[2001:db8::1]:3128", "[2001:db8::1]:3128", ""},
      {"http://al:s3cret@proxy.corp:3128", "proxy.corp:3128", "Basic " + Base64Encode("al:s3cret")},
      {"http://al@proxy.corp:3128", "proxy.corp:3128", "Basic " + Base64Encode("al:")},
      // Escapes are decoded; "+" stays.
      {"http://a%40corp:p%3Aw+d%25@proxy.corp", "proxy.corp:80", "Basic " + Base64Encode("a@corp:p:w+d%")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto got = ProxySettings{{}, {"HTTPS_PROXY", c.proxy}, {}}.For(*ParseURL("https://a.test"));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->Address(), c.address);
    EXPECT_EQ((*got)->Authorization(), c.authorization);
  }
}

// Text that comes back from a proxy holds none of its credentials.
TEST(ProxyRule, AnswersAreScrubbedOfCredentials) {
  const std::string token = Base64Encode("al:S3CR pw");
  struct Case {
    std::string proxy, answer;
    std::optional<std::string> shown;
  } cases[] = {
      {"http://al:S3CR%20pw@proxy.corp", "Forbidden", "Forbidden"},
      {"http://al:S3CR%20pw@proxy.corp", "echo Proxy-Authorization: Basic " + token,
       "echo Proxy-Authorization: Basic xxxxx"},
      {"http://al:S3CR%20pw@proxy.corp", "bad user al:S3CR pw, raw S3CR%20pw, alone S3CR pw",
       "bad user xxxxx, raw xxxxx, alone xxxxx"},
      // Too short to mask without garbling any text: the answer is not shown.
      {"http://al:e@proxy.corp", "Proxy Authentication Required", std::nullopt},
      {"http://al:e@proxy.corp", "Forbidd3n", "Forbidd3n"},
      {"http://proxy.corp", "al:S3CR", "al:S3CR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto got = ProxySettings{{}, {"HTTPS_PROXY", c.proxy}, {}}.For(*ParseURL("https://a.test"));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->Scrubbed(c.answer), c.shown);
  }
}

}  // namespace
}  // namespace morlo::http
