// The release binary where the C library's resolver and account modules
// would load (Fedora's, Ubuntu's and Debian's desktop nsswitch.conf), in
// Debian 11 and 13 roots: every name it looks up (identity provider, update
// server, proxy, API server), by DNS from the test's own name server or by
// /etc/hosts, ends in an answer or a clean error, never a signal. And the
// link that makes it has no path into those modules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "base/crypto.h"
#include "platform/files.h"
#include "base/strings.h"
#include "name_server.h"
#include "testing/api_standin.h"
#include "testing/debian_root.h"
#include "testing/idp.h"
#include "testing/proxy.h"
#include "testing/test_ca.h"
#include "testing/update_server.h"
#include "updater/updater.h"

namespace morlo {
namespace {

using ::testing::HasSubstr;
using testing::UpdateAnswer;

// As on Fedora and on Ubuntu and Debian desktops, with sssd's and systemd's
// account modules.
const std::string kNsswitch =
    "passwd: files sss systemd\n"
    "group: files sss systemd\n"
    "shadow: files sss\n"
    "hosts: files myhostname mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns\n"
    "services: files sss\n";
// api.morlo.test and proxy.morlo.test only here; the name server knows the
// other two.
const std::string kHosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 api.morlo.test proxy.morlo.test\n";

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value
  int status;
  std::string expected;  // in standard output (status 0) or standard error
  bool home = true;
};

class Lookups : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
#ifdef MORLO_SANITIZE
    GTEST_SKIP() << "the sanitizer build needs the build machine's shared runtimes";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay, chroot and port 53 need root";
    ASSERT_TRUE(names.Ready());
    root = testing::DebianRoot(GetParam());
    ASSERT_FALSE(root.empty());
    idp.AddServiceAccount("ci-bot", "s3cret");
    ::norvek::morlo::api::Application app;
    app.set_namespace_("brova-app");
    app.set_name("gravelo-beta");
    api.AddApplication(app);
    auto binary = ReadFile(MORLOCTL_BINARY);
    ASSERT_TRUE(binary) << binary.error().What();
    const std::string buildPath = "/morloctl/" + updater::varToVal("OS", "") + "/" + updater::varToVal("ARCH", "");
    updates.Set("/url-schema.json", {200, R"({"url":"/%s/%s/%s","vars":["name","OS","ARCH"]})", UpdateAnswer::kWhole,
                                     "application/json"});
    updates.Set(buildPath + ".checksum", {200, HexEncode(Sha256(*binary)) + "  morloctl\n"});
    proxy.Map("api.morlo.test", api.Port());
    proxy.Map("idp.morlo.test", idp.Port());
    proxy.Map("tools.morlo.test", updates.Port());

    overlay = std::make_unique<testing::DebianOverlay>(root);
    overlay->Put("/usr/local/bin/morloctl", *binary, 0755);
    overlay->Put("/etc/ca.pem", *ReadFile(testing::TestCertificates().caFile));
    overlay->Put("/etc/nsswitch.conf", kNsswitch);
    overlay->Put("/etc/hosts", kHosts);
    overlay->Put("/etc/resolv.conf", "nameserver 127.0.0.1\n");
  }

  // The case's run, in a home of its own (no cached token), or without HOME.
  testing::ProcessResult Run(const Case& c, int n) {
    std::vector<std::string> env = {"SSL_CERT_FILE=/etc/ca.pem"};
    std::string home = "/tmp/home-" + std::to_string(n);
    if (c.home) env.push_back("HOME=" + home);
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string script = "set --";
    for (const auto& a : c.args) script += " " + ShellQuote(a);
    script += "\nmkdir -p " + home + "\nexec /usr/local/bin/morloctl \"$@\"";
    return overlay->Run(script, env, "y\n");
  }

  static std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  }

  testing::NameServer names{{"idp.morlo.test", "tools.morlo.test"}};
  testing::IdentityProvider idp;
  testing::ApiStandin api{
      testing::ApiStandinOptions{.tls = std::make_shared<testing::ApiStandinTls>(testing::TestCertificates())}};
  testing::UpdateServer updates;
  testing::ProxyStandin proxy;
  std::string root;
  std::unique_ptr<testing::DebianOverlay> overlay;
};

TEST_P(Lookups, EveryNameEndsInAnAnswerOrACleanError) {
  const std::string idpPort = std::to_string(idp.Port());
  const std::string apiPort = std::to_string(api.Port());
  const std::string updatePort = std::to_string(updates.Port());
  const std::string proxyPort = std::to_string(proxy.Port());
  const std::vector<std::string> account = {"--username", "ci-bot", "--password", "s3cret"};
  auto getApps = [&](const std::string& server) {
    std::vector<std::string> args = {"--server", server};
    args.insert(args.end(), account.begin(), account.end());
    args.insert(args.end(), {"get", "apps"});
    return args;
  };
  auto updateFrom = [](const std::string& base) {
    return std::vector<std::string>{"MORLOCTL_UPDATE_SCHEMA_URL=" + base + "/url-schema.json",
                                    "MORLOCTL_DOWNLOAD_URL=" + base};
  };
  const std::vector<Case> cases = {
      {"login at a provider named by DNS, the API server named in /etc/hosts", getApps("api.morlo.test:" + apiPort),
       {"MORLOCTL_IDP_URL=https://idp.morlo.test:" + idpPort}, 0, "gravelo-beta"},
      {"login at a provider named in /etc/hosts", getApps("127.0.0.1:" + apiPort),
       {"MORLOCTL_IDP_URL=https://api.morlo.test:" + idpPort}, 0, "gravelo-beta"},
      {"login at a provider nobody resolves", getApps("127.0.0.1:" + apiPort),
       {"MORLOCTL_IDP_URL=https://nothere.morlo.test:" + idpPort}, 1,
       "dial tcp: lookup nothere.morlo.test: no such host"},
      {"self-update from a server named by DNS", {"version", "update"}, updateFrom("https://tools.morlo.test:" + updatePort),
       0, "already up-to-date"},
      {"self-update from a server named in /etc/hosts", {"version", "update"},
       updateFrom("https://api.morlo.test:" + updatePort), 0, "already up-to-date"},
      {"self-update from a server nobody resolves", {"version", "update"},
       updateFrom("https://nothere.invalid:" + updatePort), 1, "dial tcp: lookup nothere.invalid: no such host"},
      {"self-update through a proxy named in /etc/hosts", {"version", "update"},
       [&] {
         auto env = updateFrom("https://tools.morlo.test");
         env.push_back("HTTPS_PROXY=http://proxy.morlo.test:" + proxyPort);
         return env;
       }(),
       0, "already up-to-date"},
      {"login and listing through a proxy named in /etc/hosts", getApps("api.morlo.test:443"),
       {"MORLOCTL_IDP_URL=https://idp.morlo.test", "HTTPS_PROXY=http://proxy.morlo.test:" + proxyPort}, 0,
       "gravelo-beta"},
      {"an API server nobody resolves, gRPC asked for glibc's resolver", getApps("nothere.invalid:443"),
       {"GRPC_DNS_RESOLVER=native", "MORLOCTL_IDP_URL=https://idp.morlo.test:" + idpPort}, 1,
       "rpc error: code = Unavailable desc = DNS resolution failed for nothere.invalid:443: "
       "lookup nothere.invalid: no such host\n"},
      {"get-endpoint without HOME", {"get-endpoint"}, {}, 1, "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(c, ++n);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(c.status == 0 ? r.out : r.err, HasSubstr(c.expected)) << r.out << r.err;
  }
}

// A name server that takes the question and never answers: both resolvers
// give up as resolv.conf says (1 s, one attempt), not at their own bounds.
TEST_P(Lookups, ASilentNameServerIsWaitedForAsResolvConfSays) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000003);
  addr.sin_port = htons(53);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  overlay->Put("/etc/resolv.conf", "nameserver 127.0.0.3\noptions timeout:1 attempts:1\n");
  const std::vector<Case> cases = {
      {"the API server", {"--server", "nothere.test:443", "--username", "ci-bot", "--password", "s3cret", "get", "apps"},
       {}, 1, "DNS resolution failed for nothere.test:443: lookup nothere.test: i/o timeout\n"},
      {"the update server", {"version", "update"},
       {"MORLOCTL_UPDATE_SCHEMA_URL=https://nothere.test/url-schema.json", "MORLOCTL_DOWNLOAD_URL=https://nothere.test"},
       1, "dial tcp: lookup nothere.test on 127.0.0.3:53: i/o timeout\n"},
  };
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(c, ++n);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.expected));
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Debian, Lookups, ::testing::Values("bullseye", "trixie"));

// The shipped link holds none of the C library's name-service code: a new
// call into it (a user, host, service or group lookup) fails here, naming
// the object that made it.
TEST(LookupLink, NoPathIntoTheCLibrarysModules) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build links the C library dynamically";
#endif
  auto map = ReadFile(MORLO_BUILD_DIR "/src/morloctl.map");
  ASSERT_TRUE(map) << map.error().What();
  size_t end = map->find("\nDiscarded input sections");
  ASSERT_NE(end, std::string::npos);
  // "libc.a(member.o)" then, on the same line or the next, what asked for it.
  static const std::regex member(R"(libc\.a\(([^)]+)\.o\)\s+(\S+ \([^)]*\)))");
  static const std::regex forbidden(
      "nsswitch|nss_module|nss_database|getaddrinfo|getnameinfo|gethstby.*|getsrvby.*|getpw.*|getgr(gid|nam|ent|ouplist).*|"
      "getproto.*|getnet.*|getrpc.*|initgroups|files-.*|hosts-lookup|nscd_.*");
  std::set<std::string> found;
  std::string text = map->substr(0, end);
  for (std::sregex_iterator it(text.begin(), text.end(), member), last; it != last; ++it) {
    if (std::regex_match((*it)[1].str(), forbidden)) found.insert((*it)[1].str() + ".o, for " + (*it)[2].str());
  }
  EXPECT_TRUE(found.empty()) << "linked from libc.a:\n" << Join({found.begin(), found.end()}, "\n");
}

}  // namespace
}  // namespace morlo
