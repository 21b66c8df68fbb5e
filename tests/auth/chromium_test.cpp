// The callback page in a real browser: headless Chromium, started by an
// `xdg-open` script, follows the provider's redirect and the page's own
// script posts the fragment back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/client.h"
#include "auth_env.h"
#include "testing/idp.h"
#include "testing/process.h"

namespace morlo::auth {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

class RealBrowser : public AuthTest {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    AuthTest::SetUp();
    // The provider's certificate comes from the test CA, which Chromium does not know.
    dir.Write("bin/xdg-open",
              "#!/bin/sh\n" + std::string(kChromium) +
                  " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                  " --disable-background-networking --disable-component-update --disable-sync"
                  " --no-proxy-server --ignore-certificate-errors --user-data-dir='" + dir.path() + "/profile'"
                  " --virtual-time-budget=10000 --dump-dom \"$1\" > '" + dir.path() + "/dom.html' 2> '" +
                  dir.path() + "/chromium.log'\ntouch '" + dir.path() + "/done'\n",
              0755);
    oldPath = ::getenv("PATH");
    morlo::testing::SetEnv("PATH", (dir.path() + "/bin:" + oldPath).c_str());
    ctx.loginTimeout = std::chrono::seconds(90);
  }
  void TearDown() override {
    if (!oldPath.empty()) morlo::testing::SetEnv("PATH", oldPath.c_str());
    AuthTest::TearDown();
  }

  Result<Response> Login() {
    Client c(ctx);
    c.Name = "norvek-morloctl";
    c.Ports = {0};
    c.KeycloakDomain = idp.BaseURL();
    c.Out = &out;
    return c.Authenticate({"profile"});
  }

  // The text block of the page once Chromium has finished with it.
  std::string PageContent() {
    for (int i = 0; i < 900 && !std::filesystem::exists(dir.path() + "/done"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string dom = dir.Read("dom.html");
    size_t start = dom.find("<div id=\"content\">");
    size_t end = dom.find("</div>", start);
    if (start == std::string::npos || end == std::string::npos) return "no content block in: " + dom;
    return dom.substr(start, end - start);
  }

  morlo::testing::TempDir dir;
  std::string oldPath;
  morlo::testing::IdentityProvider idp;
  std::ostringstream out;
};

TEST_F(RealBrowser, ImplicitFlowLogin) {
  auto r = Login();
  ASSERT_TRUE(r) << r.error().What() << "\n" << dir.Read("chromium.log");
  EXPECT_FALSE(r->AccessToken.empty());
  EXPECT_EQ(PageContent(),
            "<div id=\"content\"><h1>Authentication successful!</h1><p>Return back to your application.</p>"
            "<p>This tab can be closed.</p>");
}

TEST_F(RealBrowser, ErrorDescriptionShowsAsText) {
  idp.Configure([](auto& s) {
    s.authError = "access_denied";
    s.authErrorDescription = "<img src=x onerror=alert(1)>'denied'";
    s.authErrorRaw = true;
  });
  auto r = Login();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What().rfind("keycloak error: ", 0), 0u) << r.error().What();
  std::string content = PageContent();
  EXPECT_EQ(content.rfind("<div id=\"content\"><h1>Error: access_denied</h1><p>", 0), 0u) << content;
  EXPECT_EQ(content.find("<img"), std::string::npos) << content;
  EXPECT_NE(content.find("onerror=alert(1)"), std::string::npos) << content;
}

}  // namespace
}  // namespace morlo::auth
