// Logins of the Windows build under wine: a service account's at the
// identity provider stand-in, and the browser login, whose opener
// (`rundll32 url.dll,FileProtocolHandler URL`) is a stand-in first on PATH
// that calls the login's callback on 127.0.0.1:31007 as the provider's
// redirect leads a browser to. Both leave their tokens in the cache below
// the user profile, which the next run uses.

#include <atomic>
#include <chrono>
#include <thread>

#include "net/http.h"
#include "windows.h"

namespace morlo::windows_test {
namespace {

// The files of the token cache, relative to the profile.
Lines CacheFiles(const WindowsUser& user) {
  Lines files;
  for (const auto& e : fs::recursive_directory_iterator(user.profile.path()))
    if (e.is_regular_file() && e.path().filename() != "config")
      files.push_back(fs::relative(e.path(), user.profile.path()).string());
  return files;
}

Lines Entries(const std::string& dir) {
  Lines names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  return names;
}

class WindowsServiceAccount : public EachBuild {};

TEST_P(WindowsServiceAccount, LogsInOnceForItsCachedToken) {
  REQUIRE_BUILD(GetParam());
  Platform p;
  WindowsUser windows(GetParam());
  p.Welcome(windows);
  for (int run = 0; run < 2; ++run) {
    auto r = windows.Run(Concat(Platform::Login(), {"get", "apps"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr("brova-app/gravelo-beta")) << run;
    EXPECT_EQ(p.idp.Count("token"), 1u) << "run " << run;
  }
  auto requests = p.idp.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().form["grant_type"].front(), "client_credentials");
  // Below the profile; nothing in the working directory.
  Lines cache = CacheFiles(windows);
  ASSERT_EQ(cache.size(), 1u) << ::testing::PrintToString(cache);
  EXPECT_TRUE(cache[0].starts_with(".config/norvek/cli-auth/")) << cache[0];
  EXPECT_EQ(Entries(windows.work.path()), Lines{});
}

INSTANTIATE_FOR_EACH_BUILD(WindowsServiceAccount);

// Plays the identity provider's login page for the opener stand-in: reads
// the URL it was given, asks the provider, and puts where the provider
// redirects beside the log for the stand-in to follow.
class LoginPage {
 public:
  explicit LoginPage(std::string log) : log_(std::move(log)), thread_([this] { Serve(); }) {}
  ~LoginPage() {
    stop_ = true;
    thread_.join();
  }
  std::string Failure() const { return failure_; }

 private:
  void Serve() {
    while (!stop_) {
      std::string seen = Slurp(log_);
      if (seen.find("\n--\n") != std::string::npos) {
        Lines lines = Split(seen, "\n");
        http::Client client(Environment::Process());
        http::Request get;
        get.url = lines.size() > 1 ? lines[1] : "";
        get.followRedirects = false;
        auto res = client.Do(get);
        if (!res) {
          failure_ = res.error().What();
        } else {
          std::ofstream(log_ + ".redirect", std::ios::binary) << res->Header("Location");
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string log_;
  std::atomic<bool> stop_{false};
  std::string failure_;
  std::thread thread_;
};

TEST(WindowsLogin, TheBrowserLoginRunsThroughTheOpenerAndTheCallback) {
  REQUIRE_WINDOWS_BUILD();
  Platform p;
  WindowsUser windows;
  p.Welcome(windows);
  TempDir browser;
  browser.Write("bin/rundll32.exe", Slurp(TEST_RUNDLL32), 0755);
  std::string log = browser.path() + "/opened";
  Variables env = {{"PATH", WindowsPath(browser.path() + "/bin") + ";%PATH%"},
                   {"MORLO_BROWSER_LOG", WindowsPath(log)}};
  {
    LoginPage page(log);
    auto r = windows.Run({"get", "apps"}, "", env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("brova-app/gravelo-beta"));
    EXPECT_THAT(r.err, HasSubstr("\nGo to your browser for authentication.\n"));
    EXPECT_EQ(page.Failure(), "");
  }
  // The opener had the handler's words and the whole URL as two arguments,
  // and the callback answered the page and the posted fragment.
  Lines lines = Split(Slurp(log), "\n");
  ASSERT_EQ(lines.size(), 6u) << Slurp(log);
  EXPECT_EQ(lines[0], "url.dll,FileProtocolHandler");
  EXPECT_TRUE(lines[1].starts_with(p.idp.BaseURL() + "/auth/realms/")) << lines[1];
  EXPECT_THAT(lines[1], HasSubstr("&redirect_uri=http://localhost:31007/callback&"));
  EXPECT_EQ(lines[2], "--");
  EXPECT_EQ(lines[3], "GET HTTP/1.1 200 OK");
  EXPECT_EQ(lines[4], "POST HTTP/1.1 200 OK");
  EXPECT_EQ(p.idp.Count("auth"), 1u);

  // The next run takes the tokens from the cache: no browser.
  auto again = windows.Run({"get", "deploy"}, "", env);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_THAT(again.out, HasSubstr("kelt-prod/static"));
  EXPECT_EQ(Split(Slurp(log), "\n").size(), 6u);
  EXPECT_EQ(CacheFiles(windows).size(), 1u);
}

}  // namespace
}  // namespace morlo::windows_test
