// The token cache on disk and the refresh of a stale entry.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "auth/cache.h"
#include "auth/endpoints.h"
#include "auth/jwt.h"
#include "auth_env.h"
#include "platform/files.h"
#include "testing/idp.h"
#include "testing/process.h"

namespace morlo::auth {
namespace {

namespace fs = std::filesystem;

// Token cache entries are written and read back under a temporary HOME, with checks on
// permissions, expiry, damaged content and writers that run concurrently or get killed.
// readCache() gives the record and its validity separately, so a stale record can still be handed
// to Refresh(). The Refreshing tests do that against a local identity provider: a success stores
// the new tokens under the request's hash, a refusal must leave the stored bytes as they were.
// ModeOf() keeps only the permission bits, without the file type, so that modes compare directly
// with values such as 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class TokenCache : public AuthTest {
 protected:
  // Takes a double because exp may carry a fraction. The 2e9 used in many tests lies in 2033, far
  // enough ahead to count as valid by the system clock.
  Response WithExp(double exp) {
    Response r;
    r.AccessToken = "access";
    r.Claims = {{"exp", exp}, {"nonce", "n"}};
    r.Scopes = {"openid"};
    return r;
  }
};

TEST_F(TokenCache, WritesOwnerOnlyFilesAtomically) {
  writeCache(ctx.env, "-42", WithExp(2e9));
  std::string dir = Home() + "/.config/norvek/cli-auth";
  EXPECT_EQ(absCacheDirPath(ctx.env), dir);
  EXPECT_EQ(absFilePath(ctx.env, "-42"), dir + "/-42");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/-42"), 0600u);
  // Compares whole contents, so anything added to or missing from the encoded record would show.
  EXPECT_EQ(*ReadFile(dir + "/-42"), EncodeResponse(WithExp(2e9)));
  // Only the entry itself is left behind, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TokenCache, ExistingDirectoryKeepsItsPermissions) {
  std::string dir = Home() + "/.config/norvek/cli-auth";
  // The mode given at creation is subject to the umask, so the chmod after it sets an exact one.
  // 0750 is neither that mode nor the 0700 a new cache directory gets, so a reset by writeCache()
  // would be noticed.
  ASSERT_TRUE(MkdirAll(dir, 0755));
  ::chmod(dir.c_str(), 0750);
  writeCache(ctx.env, "1", WithExp(2e9));
  EXPECT_EQ(ModeOf(dir), 0750u);
  EXPECT_EQ(ModeOf(dir + "/1"), 0600u);
}

TEST_F(TokenCache, ValidOnlyMoreThanTenSecondsBeforeExp) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  // With the real clock the boundary cases, one second apart, could tip over while the test runs.
  FreezeClock(now);
  struct Case {
    double exp;
    bool valid;
  };
  // Against the frozen 1700000000, an exp of 1700000010 leaves exactly 10 seconds and is stale,
  // while 1700000011 leaves 11 and is valid. The last case ran out 1000 seconds ago.
  for (auto c : {Case{1700000010, false}, Case{1700000011, true}, Case{1700000011.9, true}, Case{1699999000, false}}) {
    writeCache(ctx.env, "k", WithExp(c.exp));
    auto got = readCache(ctx.env, "k");
    // A stale entry is still returned, since its refresh token may be usable.
    ASSERT_TRUE(got.response) << c.exp;
    EXPECT_EQ(got.valid, c.valid) << c.exp;
    EXPECT_EQ(got.response->AccessToken, "access");
  }
}

TEST_F(TokenCache, EntriesWithoutNumericExpCountAsAbsent) {
  // The third body has the right number but as a string, which is not converted.
  const char* bodies[] = {
      R"({"access_token":"a","refresh_token":"r","claims":null})",
      R"({"access_token":"a","claims":{"sub":"x"}})",
      R"({"access_token":"a","claims":{"exp":"2000000000"}})",
      "not json at all",
      R"({"access_token":"a","claims":{"exp":2000000000})",  // cut short by a concurrent writer
  };
  for (const char* body : bodies) {
    // Writes the text as it is, past the encoding that writeCache() would apply.
    ASSERT_TRUE(writeCacheFile(ctx.env, "k", body));
    auto got = readCache(ctx.env, "k");
    EXPECT_FALSE(got.response) << body;
    EXPECT_FALSE(got.valid) << body;
  }
  EXPECT_FALSE(readCache(ctx.env, "absent").response);
  // The next successful login overwrites the unusable file.
  writeCache(ctx.env, "k", WithExp(2e9));
  EXPECT_TRUE(readCache(ctx.env, "k").valid);
}

TEST_F(TokenCache, ConcurrentReaderNeverSeesAHalfWrittenFile) {
  Response big = WithExp(2e9);
  big.IDToken = std::string(256 * 1024, 'i');  // large enough for a torn write to show
  // Stored before the thread starts, so that even the first read must find a complete entry.
  writeCache(ctx.env, "k", big);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) writeCache(ctx.env, "k", big);
    done = true;
  });
  int reads = 0;
  while (!done) {
    // A torn file would not parse and would count as absent, so valid being false reveals it.
    auto got = readCache(ctx.env, "k");
    ASSERT_TRUE(got.valid) << "after " << reads << " reads";
    ++reads;
  }
  writer.join();
}

TEST_F(TokenCache, OnlyRegularFilesOfSaneSizeAreEntries) {
  std::string dir = absCacheDirPath(ctx.env);
  ASSERT_TRUE(MkdirAll(dir, 0700));
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
  // an end. Either would hang a reader that did not check what it opens.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  Response huge = WithExp(2e9);
  // The token alone is 16 MiB, so the file is over the size limit although it is a regular file
  // with a well-formed record.
  huge.IDToken = std::string(16 << 20, 'i');
  ASSERT_TRUE(writeCacheFile(ctx.env, "huge", EncodeResponse(huge)));
  for (const char* name : {"fifo", "zero", "huge"}) {
    EXPECT_FALSE(readCache(ctx.env, name).response) << name;  // at once: no wait for a writer, no endless read
    // The next login replaces what was there.
    writeCache(ctx.env, name, WithExp(2e9));
    EXPECT_TRUE(readCache(ctx.env, name).valid) << name;
  }
  ASSERT_EQ(::mkfifo((dir + "/fifo2").c_str(), 0600), 0);
  // readCacheFile() gives the reason that readCache() reduces to a missing response.
  EXPECT_EQ(readCacheFile(ctx.env, "fifo2").error().What(), "read " + dir + "/fifo2: not a regular file");
}

// Kills per test: a sanitized program starts many times slower.
#ifdef MORLO_SANITIZE
constexpr int kKills = 10;
#else
constexpr int kKills = 100;
#endif

TEST_F(TokenCache, KilledWritersLeaveOldOrNewEntryAndNothingElse) {
  // Large enough for a torn write to show.
  const std::string tokens[] = {std::string(32 << 10, 'a'), std::string(32 << 10, 'b')};
  // Maps each token to the exact file content expected for it. The record must be built like the
  // one in the helper program, with only the access token and exp set, or no comparison could
  // match.
  std::map<std::string, std::string> entry;
  for (const auto& token : tokens) {
    Response r;
    r.AccessToken = token;
    r.Claims = {{"exp", 2e9}};
    entry[token] = EncodeResponse(r);
  }
  std::string file = absFilePath(ctx.env, "k");
  morlo::testing::ProcessOptions o;
  // Makes the helper process write into this test's cache directory.
  o.env["HOME"] = Home();
  auto run = [&](const std::string& token, int times, std::chrono::microseconds after) {
    o.argv = {CACHE_WRITER, token, std::to_string(times)};
    return morlo::testing::RunAndKill(o, after);
  };
  auto start = std::chrono::steady_clock::now();
  // An undisturbed run of five writes: false means the process ended by itself before the 30
  // seconds were up. Its duration gives the span from which the moments for the kills are taken,
  // and it leaves a first entry to compare with.
  ASSERT_FALSE(run(tokens[0], 5, std::chrono::seconds(30)));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(*ReadFile(file), entry[tokens[0]]);

  morlo::testing::KillMoments moments(span);
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    // Read anew each round, because a killed writer may have left either the old or the new entry.
    std::string before = *ReadFile(file);
    // Alternating tokens make old and new content differ; with a single token a lost or mixed
    // write could go unseen.
    const std::string& token = tokens[i % 2];
    killed += run(token, 5, moments.Next());
    // The placeholder equals neither entry, so a missing or unreadable file fails the next check.
    std::string now = ReadFile(file).value_or("(unreadable)");
    ASSERT_TRUE(now == before || now == entry[token]) << moments.Trace(i);
    ASSERT_EQ(ModeOf(file), 0600u) << moments.Trace(i);
  }
  // If every process had finished before its kill, the rounds would have shown nothing.
  EXPECT_GT(killed, 0);
  // A killed writer may leave a temporary file behind during the rounds. After this one complete
  // write, no file but the entry may remain.
  ASSERT_FALSE(run(tokens[0], 1, std::chrono::seconds(30)));
  std::vector<std::string> others;
  for (const auto& e : fs::directory_iterator(absCacheDirPath(ctx.env)))
    if (e.path().filename() != "k") others.push_back(e.path().filename());
  EXPECT_EQ(others, std::vector<std::string>{}) << moments.Trace(kKills);
}

TEST_F(TokenCache, WriteFailureIsSilent) {
  ASSERT_TRUE(MkdirAll(Home() + "/.config/norvek", 0755));
  // A file where the directory should be.
  ASSERT_TRUE(WriteFileAtomic(Home() + "/.config/norvek/cli-auth", "x"));
  // The cache directory cannot be created over a regular file, so this write fails, yet the caller
  // is told nothing: a login must not fail for want of a cache.
  writeCache(ctx.env, "k", WithExp(2e9));
  EXPECT_FALSE(readCache(ctx.env, "k").response);
}

class Refreshing : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    domain = idp.BaseURL();
  }
  // A stale record as a code-flow login leaves it, with a live refresh token.
  Response Stale(const std::string& nonce = "n1") {
    // The provider issues these tokens itself, so it will accept the refresh token later on.
    auto tokens = idp.IssueTokens("norvek-morloctl", nonce, "profile openid");
    Response r;
    r.RefreshToken = tokens["refresh_token"];
    r.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(1800);
    r.AccessToken = "old-access";
    r.IDToken = tokens["id_token"];
    // Expired 100 seconds ago, while the refresh token above has 1800 seconds left: the state in
    // which a refresh is due.
    r.Claims = {{"exp", UnixNow() - 100}, {"nonce", nonce}};
    r.Scopes = scopes;
    // Forgets whatever issuing the tokens recorded, so that tests count only the requests made by
    // Refresh().
    idp.ClearRequests();
    return r;
  }
  // Must be built from the same domain, realm, client and scopes as the call in Refresh(), or the
  // tests would look under another key.
  std::string Hash() { return requestHash(domain, "NORVEK", "norvek-morloctl", scopes); }
  Result<Response> Refresh(const Response& r) {
    return r.Refresh(ctx, domain, "NORVEK", "norvek-morloctl", "norvek-morloctl");
  }

  morlo::testing::IdentityProvider idp;
  std::string domain;
  const std::vector<std::string> scopes = {"profile", "openid"};
};

TEST_F(Refreshing, RenewsAndStoresUnderTheOldKey) {
  Response stale = Stale();
  auto fresh = Refresh(stale);
  ASSERT_TRUE(fresh) << fresh.error().What();
  EXPECT_NE(fresh->AccessToken, "old-access");
  EXPECT_EQ(fresh->Claims["nonce"], "n1");
  EXPECT_EQ(fresh->Scopes, scopes);
  EXPECT_FALSE(fresh->RefreshToken.empty());
  // The test itself stored nothing, so a hit here was written by Refresh().
  auto cached = readCache(ctx.env, Hash());
  ASSERT_TRUE(cached.valid);
  EXPECT_EQ(cached.response->AccessToken, fresh->AccessToken);

  auto requests = idp.Requests();
  // The order matters too: first the refresh token is exchanged, then the keys are fetched for
  // checking the new ID token.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].endpoint, "token");
  EXPECT_EQ(requests[0].form["grant_type"], std::vector<std::string>{"refresh_token"});
  EXPECT_EQ(requests[0].form["client_id"], std::vector<std::string>{"norvek-morloctl"});
  EXPECT_EQ(requests[1].endpoint, "certs");
}

TEST_F(Refreshing, RefusalsLeaveTheStaleFileAlone) {
  // An answer beyond what any provider sends is refused rather than stored in memory.
  const std::string huge = "{\"pad\":\"" + std::string(kMaxProviderAnswer, 'x') + "\"}";
  struct Case {
    const char* name;
    // A function rather than a value, so that the tokens and the expiry times relative to now are
    // made when the case runs.
    std::function<Response()> record;
    std::function<void(morlo::testing::IdpSwitches&)> idp;
    std::string message;  // a prefix when it ends in ": "
    // Shows how far the refresh got: 0 means it was refused before contacting the provider, 1 that
    // it stopped at the token answer, 2 that a further request was made.
    size_t requests;
  };
  // The refresh token has a margin of its own: with 9 seconds left it has not lapsed yet, but it
  // already counts as expired.
  std::vector<Case> cases = {
      {"implicit-flow entry", [&] { Response r = Stale(); r.RefreshToken.clear(); return r; }, nullptr,
       "no refresh token found", 0},
      {"no refresh lifetime", [&] { Response r = Stale(); r.RefreshExpirationTime = Time{}; return r; }, nullptr,
       "refresh token expired", 0},
      {"refresh lapses within 10s",
       [&] { Response r = Stale(); r.RefreshExpirationTime = Time::From(std::chrono::system_clock::now()).AddSeconds(9); return r; },
       nullptr, "refresh token expired", 0},
      {"provider refuses", [&] { Response r = Stale(); r.RefreshToken = "unknown"; return r; }, nullptr,
       "keycloak returned with an error: Invalid refresh token", 2},
      {"answer not JSON", [&] { return Stale(); }, [](auto& s) { s.tokenBody = "<html>oops</html>"; }, "", 1},
      {"key set unavailable", [&] { return Stale(); }, [](auto& s) { s.certsStatus = 500; },
       "failed to fetch remote JWK (status != 200)", 2},
      {"old record without nonce", [&] { Response r = Stale(); r.Claims.erase("nonce"); return r; }, nullptr,
       "unexpected token format", 2},
      {"new ID token with another nonce", [&] { return Stale(); }, [](auto& s) { s.wrongNonce = true; },
       "invalid nonce", 2},
      {"new ID token expired", [&] { return Stale(); }, [](auto& s) { s.expired = true; },
       "failed parsing id-token: Token is expired", 2},
      {"answer too large", [&] { return Stale(); }, [&](auto& s) { s.tokenBody = huge; },
       "refresh request failed: Post \"" + domain + "/auth/realms/NORVEK/protocol/openid-connect/token\": "
       "read: body limit exceeded", 1},
      {"key set too large", [&] { return Stale(); }, [&](auto& s) { s.certsBody = huge; },
       "failed to fetch remote JWK: Get \"" + domain + "/auth/realms/NORVEK/protocol/openid-connect/certs\": "
       "read: body limit exceeded", 2},
  };
  for (const auto& c : cases) {
    // Clears the switches of the previous case before record() asks the provider for tokens. The
    // case's own switches follow only after that, so they are meant for the refresh.
    idp.Configure([](auto& s) { s = morlo::testing::IdpSwitches{}; });
    Response stale = c.record();
    writeCache(ctx.env, Hash(), stale);
    // Taken from disk after the write, so the comparison at the end is byte for byte.
    std::string before = *readCacheFile(ctx.env, Hash());
    if (c.idp) idp.Configure(c.idp);
    auto got = Refresh(stale);
    ASSERT_FALSE(got) << c.name;
    // An empty message accepts whatever error text comes; only the failure itself is required.
    if (!c.message.empty()) {
      EXPECT_EQ(morlo::testing::Clipped(got.error().What()), c.message) << c.name;
    }
    EXPECT_EQ(idp.Requests().size(), c.requests) << c.name;
    EXPECT_EQ(*readCacheFile(ctx.env, Hash()), before) << c.name;
  }
}

TEST_F(Refreshing, TransportFailureIsWrapped) {
  // Changed after SetUp(), so Stale() still gets its tokens from the running provider while the
  // refresh goes to a port where no server is expected.
  domain = "https://127.0.0.1:1";
  auto got = Stale().Refresh(ctx, domain, "NORVEK", "n", "n");
  ASSERT_FALSE(got);
  // Searching backwards from position 0 is a test for a prefix; the rest of the text depends on
  // how the connection fails.
  EXPECT_EQ(got.error().What().rfind("refresh request failed: Post \"https://127.0.0.1:1/", 0), 0u)
      << got.error().What();
}

}  // namespace
}  // namespace morlo::auth
