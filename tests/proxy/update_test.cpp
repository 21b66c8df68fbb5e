// The self-update of the built binary behind a proxy: the schema, the
// checksum, the signed statement and the build all come through the tunnel.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "platform/files.h"
#include "testing/process.h"
#include "testing/proxy.h"
#include "testing/test_ca.h"
#include "testing/update_server.h"
#include "updater/updater.h"

namespace morlo::updater {
namespace {

using testing::ProxyStandin;
using testing::UpdateAnswer;

TEST(UpdateBehindProxy, FetchesEverythingThroughTheTunnel) {
  auto original = ReadFile(MORLOCTL_BINARY);
  ASSERT_TRUE(original) << original.error().What();
  testing::TempDir dir;
  const std::string exe = dir.Write("morloctl", *original, 0755);
  const std::string newBuild = *original + "\n# newer build\n";
  const std::string buildPath = "/morloctl/" + varToVal("OS", "") + "/" + varToVal("ARCH", "");
  testing::UpdateServer server;
  server.Set("/url-schema.json", {200, R"({"url":"/%s/%s/%s","vars":["name","OS","ARCH"]})", UpdateAnswer::kWhole,
                                  "application/json"});
  server.Set(buildPath, {200, newBuild});
  server.Set(buildPath + ".checksum", {200, HexEncode(Sha256(newBuild)) + "  morloctl\n"});
  server.Set(buildPath + ".sig", {200, testing::SignedStatement({.build = newBuild})});
  ProxyStandin proxy;
  proxy.Map("tools.morlo.test", server.Port());

  auto run = [&](const std::string& proxyURL) {
    testing::ProcessOptions options;
    options.argv = {exe, "version", "update"};
    options.env = {{"MORLOCTL_UPDATE_SCHEMA_URL", "https://tools.morlo.test/url-schema.json"},
                   {"MORLOCTL_DOWNLOAD_URL", "https://tools.morlo.test"},
                   {"SSL_CERT_FILE", testing::TestCertificates().caFile},
                   {"SSL_CERT_DIR", std::nullopt},
                   {"HTTPS_PROXY", proxyURL},
                   {"https_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt},
                   {"no_proxy", std::nullopt}};
    options.stdinData = "y\n";
    options.cwd = dir.path();
    return testing::RunProcess(options);
  };

  // A proxy that cannot be reached fails the update, naming the proxy.
  auto refused = run("http://al:s3cret@127.0.0.1:1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Get \"https://tools.morlo.test/url-schema.json\": proxyconnect tcp: proxy "
                             "http://al:xxxxx@127.0.0.1:1: dial tcp 127.0.0.1:1: connect: connection refused"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ((refused.out + refused.err).find("s3cret"), std::string::npos);

  auto r = run("http://al:s3cret@" + proxy.Address());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("update successful\n")) << r.out;
  EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
  auto now = ReadFile(exe);
  ASSERT_TRUE(now);
  EXPECT_TRUE(*now == newBuild) << "the executable is not the published build";
  auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 4u);  // schema, checksum, statement, build
  for (const auto& request : requests) {
    EXPECT_EQ(request.line, "CONNECT tools.morlo.test:443 HTTP/1.1");
    EXPECT_EQ(request.authorization, "Basic " + Base64Encode("al:s3cret"));
  }
}

}  // namespace
}  // namespace morlo::updater
