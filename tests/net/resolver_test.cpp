// The resolver against a name server of the test's own, and the settings it
// takes from resolv.conf and nsswitch.conf.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "net/resolver.h"
#include "name_server.h"

namespace morlo::net {
namespace {

using ::testing::ElementsAre;

TEST(ResolverSettings, FromTheFiles) {
  struct Case {
    std::string name;
    std::string resolvConf;
    std::string nsswitchConf;
    std::string lookups;
    int timeout;
    int attempts;
  };
  const std::vector<Case> cases = {
      {"no files: glibc's defaults, files before DNS", "", "", "fb", 5, 2},
      {"Debian's", "nameserver 10.0.0.1\n", "passwd: files\nhosts:          files dns\n", "fb", 5, 2},
      {"desktop modules around the two", "options timeout:1 attempts:3\n",
       "hosts: files myhostname mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns\n", "fb", 1, 3},
      {"DNS first", "", "hosts: dns files\n", "bf", 5, 2},
      {"only files", "", "hosts: files myhostname\n", "f", 5, 2},
      {"neither: files, then DNS", "", "hosts: resolve myhostname\n", "fb", 5, 2},
      {"the first hosts line counts; comments are not read", "# options timeout:9\noptions timeout:2 # attempts:4\n",
       "#hosts: dns\nhosts: files # dns\nhosts: dns\n", "f", 2, 2},
      {"bounded as glibc bounds them", "options timeout:99 attempts:0\n", "", "fb", 30, 1},
      {"the last options line wins; nonsense is passed over", "options timeout:3\noptions attempts:x timeout:4\n", "",
       "fb", 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ReadResolverSettings(c.resolvConf, c.nsswitchConf);
    EXPECT_EQ(s.lookups, c.lookups);
    EXPECT_EQ(s.timeoutSeconds, c.timeout);
    EXPECT_EQ(s.attempts, c.attempts);
  }
}

TEST(ResolverSettings, TheBoundOfOtherResolvers) {
  testing::TempDir dir;
  struct Case {
    std::string resolvConf;
    int ms;
  } cases[] = {
      {"", 10000},
      {"nameserver 10.0.0.1\nnameserver 10.0.0.2\noptions timeout:1 attempts:2\n", 4000},
      {"nameserver a\nnameserver b\nnameserver c\nnameserver d\noptions timeout:3 attempts:1\n", 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolvConf);
    EXPECT_EQ(LookupBoundMilliseconds({dir.Write("resolv.conf", c.resolvConf), ""}), c.ms);
  }
}

class Resolver : public ::testing::Test {
 protected:
  testing::NameServer server{{"idp.morlo.test", "tools.morlo.test"}};
  ResolverFiles Files() const { return {server.ResolvConf(), server.NsswitchConf()}; }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the name server binds port 53";
    ASSERT_TRUE(server.Ready());
  }
};

TEST_F(Resolver, AnswersAndRefusals) {
  auto found = LookupHost("idp.morlo.test", Files());
  ASSERT_TRUE(found) << found.error().What();
  EXPECT_THAT(*found, ElementsAre("127.0.0.1"));
  // A trailing dot and capitals name the same host.
  EXPECT_TRUE(LookupHost("TOOLS.morlo.test.", Files()));

  struct Case {
    std::string host;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"nothere.morlo.test", "lookup nothere.morlo.test: no such host"},
           {"nothere.invalid", "lookup nothere.invalid: no such host"},
           {"", "lookup : no such host"},
           // The server has nobody to ask for other names: it refuses them.
           {"example.com", "lookup example.com on 127.0.0.1:53: connection refused"},
       }) {
    SCOPED_TRACE(c.host);
    auto r = LookupHost(c.host, Files());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), c.error);
  }
}

// Addresses and localhost answer without a name server.
TEST(ResolverWithoutServer, AddressesAndLocalhostAskNobody) {
  testing::TempDir dir;
  ResolverFiles files{dir.Write("resolv.conf", "nameserver 127.0.0.1\n"), dir.Write("nsswitch.conf", "hosts: dns\n")};
  EXPECT_THAT(LookupHost("127.0.0.5", files).value_or(std::vector<std::string>{}), ElementsAre("127.0.0.5"));
  EXPECT_THAT(LookupHost("::1", files).value_or(std::vector<std::string>{}), ElementsAre("::1"));
  for (const char* name : {"localhost", "LocalHost.", "idp.localhost"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(LookupHost(name, files).value_or(std::vector<std::string>{}), ElementsAre("127.0.0.1", "::1"));
  }
  // No server on 127.0.0.1:53: the port is closed.
  auto refused = LookupHost("idp.morlo.test", files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().What(), "lookup idp.morlo.test on 127.0.0.1:53: connection refused");
}

// A server that takes the question and never answers: the lookup gives up
// after resolv.conf's timeout times its attempts, not c-ares' own minute.
TEST(ResolverWithoutServer, ASilentServerIsWaitedForAsResolvConfSays) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7f000003);
  addr.sin_port = htons(53);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    GTEST_SKIP() << "cannot bind 127.0.0.3:53";
  }
  testing::TempDir dir;
  ResolverFiles files{dir.Write("resolv.conf", "nameserver 127.0.0.3\noptions timeout:1 attempts:2\n"),
                      dir.Write("nsswitch.conf", "hosts: dns\n")};
  auto start = std::chrono::steady_clock::now();
  auto r = LookupHost("idp.morlo.test", files);
  auto waited = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "lookup idp.morlo.test on 127.0.0.3:53: i/o timeout");
  // A safety net well above the bound of 2 s, not a measurement.
  EXPECT_LT(waited, std::chrono::seconds(20));
}

}  // namespace
}  // namespace morlo::net
