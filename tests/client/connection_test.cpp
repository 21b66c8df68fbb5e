// Connection setup and live completion end to end: the built binary against
// the API server and identity provider stand-ins.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform.h"

namespace morlo {
namespace {

using namespace testing;

TEST(Connection, CompletionCandidatesOverTls) {
  Platform p;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__complete", "-n", "brova-app", "unregister", ""},
       "gravelo-beta\tnorvek/gravelo staging\n/loose\nbrova-app/gravelo-beta\nkelt-app/static\n:0\n"},
      // Without --namespace only objects with an empty namespace get a short name.
      {{"__complete", "release", ""}, "loose\tnorvek/loose main\n/loose\nbrova-app/gravelo-beta\nkelt-app/static\n:0\n"},
      {{"__complete", "release", "a", ""}, "brova-app/\tnorvek/brova\nscratch/\n:0\n"},
      {{"__complete", "register", ""}, "brova-app/\tnorvek/brova\nscratch/\n:0\n"},
      {{"__complete", "deploy", "a", "b", ""}, ":4\n"},
      {{"__complete", "update", ""}, "bare\tbrova-app/gravelo-beta\n/bare\tbrova-app/gravelo-beta\nkelt-prod/static\tkelt-app/static\n:4\n"},
      {{"__complete", "-n", "kelt-prod", "delete", ""},
       "static\tkelt-app/static\n/bare\tbrova-app/gravelo-beta\nkelt-prod/static\tkelt-app/static\n:4\n"},
      {{"__completeNoDesc", "edit", ""}, "bare\n/bare\nkelt-prod/static\n:4\n"},
      {{"__complete", "update", "x", ""}, ":4\n"},
      {{"__complete", "get", "-n", ""}, "brova-app\tnorvek/brova\nscratch\n:0\n"},
  };
  for (const auto& c : cases) {
    auto r = p.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Every call carried the service account's token; the login was made once and then cached.
  auto calls = p.api.Calls();
  ASSERT_FALSE(calls.empty());
  for (const auto& call : calls) {
    EXPECT_TRUE(call.authorization.starts_with("Bearer ey")) << call.method;
    EXPECT_FALSE(call.hasFilter) << call.method;
  }
  EXPECT_EQ(p.idp.Count("token"), 1u);
}

TEST(Connection, PlaintextWithInsecureStillSendsTheToken) {
  IdentityProvider idp;
  idp.AddServiceAccount("ci-bot", "s3cret");
  ApiStandin api;
  fill(api);
  Morloctl m;
  m.env["MORLOCTL_IDP_URL"] = idp.BaseURL();
  m.env["SSL_CERT_FILE"] = testing::TestCertificates().caFile;
  // --server wins over the endpoint's domain.
  m.home.Write(".morloctl/config", "endpoints:\n- name: x\n  domain: 127.0.0.1:1\n");
  auto r = m.Run({"__complete", "--server", api.Address(), "--insecure", "--username", "ci-bot", "--password",
                  "s3cret", "-n", "kelt-prod", "update", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "static\tkelt-app/static\n/bare\tbrova-app/gravelo-beta\nkelt-prod/static\tkelt-app/static\n:4\n");
  auto calls = api.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].authorization.starts_with("Bearer ey"));
}

TEST(Connection, FailuresReachTheUser) {
  Platform p;
  // A wrong password fails the call with Unauthenticated; the password never shows.
  auto r = p.m.Run({"__complete", "--username", "ci-bot", "--password", "wrong-pass", "update", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(
      "rpc error: code = Unauthenticated desc = transport: per-RPC creds failed due to error: "))
      << r.out;
  EXPECT_EQ(r.out.find("wrong-pass"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n:4\n"));
  EXPECT_TRUE(p.api.Calls().empty());

  // Credentials too long for a header are an error, not an abort, and never shown.
  const std::string longText(65000, 'p');
  for (auto flags : {std::vector<std::string>{"--username", longText, "--password", "s3cret"},
                     std::vector<std::string>{"--username", "ci-bot", "--password", longText}}) {
    flags.insert(flags.end(), {"get", "apps"});
    r = p.m.Run(flags);
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("field value too large"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find("pppp"), std::string::npos);
    EXPECT_TRUE(p.api.Calls().empty());
  }

  // Server errors come back in the status form.
  p.api.FailMethod("ListDeployments", {7, "no access to kelt-prod"});
  r = p.Run({"__complete", "delete", ""});
  EXPECT_EQ(r.out, "rpc error: code = PermissionDenied desc = no access to kelt-prod\n:4\n");
  p.api.FailMethod("ListApplications", {13, "boom"});
  EXPECT_EQ(p.Run({"__complete", "unregister", ""}).out, "rpc error: code = Internal desc = boom\n:1\n");
  p.api.FailMethod("ListNamespaces", {14, "down"});
  EXPECT_EQ(p.Run({"__complete", "register", ""}).out, ":1\n");

  // A server whose certificate comes from another authority is refused.
  auto foreign = std::make_shared<testing::ApiStandinTls>(testing::ApiStandinTls::Generate());
  ApiStandin stranger(ApiStandinOptions{.tls = foreign});
  r = p.Run({"__complete", "--server", stranger.Address(), "delete", ""});
  EXPECT_TRUE(r.out.starts_with("rpc error: code = Unavailable desc = ")) << r.out;
  EXPECT_TRUE(stranger.Calls().empty());

  // No server anywhere: the setup succeeds and the call fails.
  Morloctl nowhere;
  nowhere.env = p.m.env;
  r = nowhere.Run({"__complete", "--username", "ci-bot", "--password", "s3cret", "delete", ""});
  EXPECT_TRUE(r.out.starts_with("rpc error: code = ")) << r.out;

  // A configuration that cannot be decoded ends the request before any call.
  p.m.home.Write(".morloctl/config", "endpoints: 5\n");
  r = p.Run({"__complete", "delete", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error getting configuration: 1 error(s) decoding:\n\n* 'endpoints[0]' expected a map, got 'number'\n");
}

// The connection comes first: with no server, an unreachable one or one
// failing the TLS check, the call fails with the connection's error and no
// login is made (no token request, no browser).
TEST(Connection, ConnectsBeforeAnyLogin) {
  Platform p;
  int refusing = ::socket(AF_INET, SOCK_STREAM, 0);  // bound, never listening
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string unreachable = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ApiStandin stranger(ApiStandinOptions{.tls = std::make_shared<ApiStandinTls>(ApiStandinTls::Generate())});

  Morloctl nowhere;  // no configuration, no --server
  nowhere.env = p.m.env;
  struct Case {
    const char* name;
    const Morloctl& m;
    std::vector<std::string> args;
  } cases[] = {
      {"no server", nowhere, {"get", "apps"}},
      {"no server, completing", nowhere, {"__complete", "delete", ""}},
      {"unreachable", p.m, {"--server", unreachable, "get", "apps"}},
      {"unreachable, completing", p.m, {"__complete", "--server", unreachable, "delete", ""}},
      {"foreign certificate", p.m, {"--server", stranger.Address(), "get", "apps"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.idp.ClearRequests();
    auto args = c.args;
    args.insert(args.begin() + (args[0] == "__complete" ? 1 : 0), {"--username", "ci-bot", "--password", "s3cret"});
    auto r = c.m.Run(args);
    std::string shown = args[0] == "__complete" ? r.out : r.err;
    EXPECT_TRUE(shown.starts_with("rpc error: code = ")) << shown;
    EXPECT_EQ(shown.find("per-RPC creds"), std::string::npos) << shown;
    EXPECT_TRUE(shown.starts_with("rpc error: code = Unavailable desc = ")) << shown;
    if (&c.m == &nowhere) {
      // Says what is missing and where endpoints are looked for.
      EXPECT_TRUE(shown.starts_with("rpc error: code = Unavailable desc = no server address: give --server, or an "
                                    "endpoint in a configuration file (config, config.yaml and the like, looked for "
                                    "in ., /etc/morloctl, " + nowhere.home.path() +
                                    "/.config/norvek/morloctl, " + nowhere.home.path() + "/.norvek/morloctl, " +
                                    nowhere.home.path() + "/.morloctl)\n"))
          << shown;
    }
    EXPECT_TRUE(p.idp.Requests().empty());
  }
  // The browser login likewise: its provider is not even reached (here it
  // could not be, which would show as a login failure).
  TempDir bin;
  bin.Write("xdg-open", "#!/bin/sh\ntouch '" + bin.path() + "/opened'\n", 0755);
  Morloctl person;
  person.env = p.m.env;
  person.env["MORLOCTL_IDP_URL"] = "https://" + unreachable;
  person.env["PATH"] = bin.path() + ":/usr/bin:/bin";
  for (const auto& args : {std::vector<std::string>{"get", "apps"},
                           std::vector<std::string>{"--server", unreachable, "get", "apps"}}) {
    auto r = person.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("rpc error: code = ")) << r.err;
    EXPECT_EQ(r.err.find("per-RPC creds"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(bin.path() + "/opened"));
  }
  ::close(refusing);
  EXPECT_TRUE(stranger.Calls().empty());
}

// The service account from the environment, so that the password stays out
// of the process list; flags given on the command line win.
TEST(Connection, TheServiceAccountFromTheEnvironment) {
  Platform p;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> flags;
    bool loggedIn;
  } cases[] = {
      {"both from the environment", {{"MORLOCTL_USERNAME", "ci-bot"}, {"MORLOCTL_PASSWORD", "s3cret"}}, {}, true},
      {"the password from the environment", {{"MORLOCTL_PASSWORD", "s3cret"}}, {"--username", "ci-bot"}, true},
      {"--password over the environment", {{"MORLOCTL_USERNAME", "ci-bot"}, {"MORLOCTL_PASSWORD", "s3cret"}},
       {"--password", "wrong-pass"}, false},
      {"--username over the environment", {{"MORLOCTL_USERNAME", "nobody"}, {"MORLOCTL_PASSWORD", "s3cret"}},
       {"--username", "ci-bot"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Morloctl m;
    m.env = p.m.env;
    for (const auto& [k, v] : c.env) m.env[k] = v;
    m.home.Write(".morloctl/config", "endpoints:\n- name: local\n  domain: " + p.api.Address() + "\n");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"get", "apps"});
    auto r = m.Run(args);
    EXPECT_EQ(r.status, c.loggedIn ? 0 : 1) << r.err;
    EXPECT_NE(c.loggedIn ? r.out.find("gravelo-beta") : r.err.find("code = Unauthenticated"), std::string::npos)
        << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
  }
}

// A password written into --server never shows: the address is refused
// before anything is dialled, and the error names it masked, as URLs are
// shown. Any lookup would run in a network namespace of its own.
TEST(Connection, APasswordInTheServerAddressIsMasked) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  Morloctl m;
  ProcessOptions options;
  options.argv = {"/usr/bin/unshare", "-n", MORLOCTL_BINARY, "--server", "bob:hunter2@127.0.0.1:1", "--username",
                  "u", "--password", "p", "get", "apps"};
  options.env = {{"HOME", m.home.path()}};
  options.cwd = m.work.path();
  auto r = RunProcess(options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "invalid server address \"bob:xxxxx@127.0.0.1:1\" in --server: a host name holds only letters, "
                   "digits, \"-\", \".\" and \"_\"\n");
}

}  // namespace
}  // namespace morlo
