// register, unregister and release, in-process against the API stand-in.

#include <gtest/gtest.h>

#include "inprocess.h"
#include "objects.h"

namespace morlo {
namespace {

using namespace testing;

TEST(Applications, RequestsAsSent) {
  InProcess p;
  fill(p.api);
  p.api.AddNamespace(ns("ns1", ""));
  p.api.AddNamespace(ns("ns2", ""));
  p.api.ClearCalls();
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"-n", "ns1", "register", "app1", "-r", "repo"}},
      {{"register", "ns1/", "-r", "repo", "-b", "dev"}},
      {{"release", "ns1/app1", "ns2/app1-stable", "-i"}},
      {{"-n", "ns1", "release", "app1", "app1-v2"}},
      {{"unregister", "ns1/app1"}},
  };
  for (const auto& c : cases) {
    auto r = p.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");  // success is silent
  }
  auto calls = p.api.Calls();
  ASSERT_EQ(calls.size(), 5u);
  auto reg = calls[0].Request<pb::RegisterApplicationRequest>();
  EXPECT_EQ(reg.namespace_() + "|" + reg.name() + "|" + reg.repository() + "|" + reg.branch(), "ns1|app1|repo|master");
  reg = calls[1].Request<pb::RegisterApplicationRequest>();
  EXPECT_EQ(reg.namespace_() + "|" + reg.name() + "|" + reg.branch(), "ns1||dev");
  auto rel = calls[2].Request<pb::ReleaseApplicationRequest>();
  EXPECT_EQ(rel.src_namespace() + "/" + rel.src_name() + " " + rel.dst_namespace() + "/" + rel.dst_name(),
            "ns1/app1 ns2/app1-stable");
  EXPECT_TRUE(rel.instantiable());
  rel = calls[3].Request<pb::ReleaseApplicationRequest>();
  EXPECT_EQ(rel.dst_namespace() + "/" + rel.dst_name(), "ns1/app1-v2");
  EXPECT_FALSE(rel.instantiable());
  auto unreg = calls[4].Request<pb::UnregisterApplicationRequest>();
  EXPECT_EQ(unreg.namespace_() + "/" + unreg.name(), "ns1/app1");
}

TEST(Applications, IncompleteArgumentsExplainAndSendNothing) {
  InProcess p;
  fill(p.api);
  p.api.ClearCalls();
  struct Case {
    std::vector<std::string> args;
    std::string message, usage;
  } cases[] = {
      {{"register", "app1", "-r", "repo"}, "you must specify a namespace to create the application in", "register"},
      {{"register", "ns1/app1", "-r", "repo", "-b", ""}, "you must specify a repository and branch", "register"},
      {{"unregister", "app1"}, "you must specify a namespace to delete the application", "unregister"},
      {{"release", "app1", "ns2/x"}, "you must specify the namespace and name of the application", "release"},
      {{"release", "ns1/app1", "x"}, "you must specify the namespace and name of the release", "release"},
      {{"release", "ns1/app1", "ns2/"}, "you must specify the namespace and name of the release", "release"},
  };
  for (const auto& c : cases) {
    auto r = p.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(c.message + "\n\n")) << r.out;
    EXPECT_NE(r.out.find("\nUsage:\n  morloctl " + c.usage + " "), std::string::npos);
  }
  EXPECT_TRUE(p.api.Calls().empty());
}

TEST(Applications, RemoteErrors) {
  InProcess p;
  fill(p.api);
  auto r = p.Run({"unregister", "ns9/none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("rpc error: code = NotFound desc = ")) << r.err;
}

TEST(Connection, SetUpFromTheInjectedConfiguration) {
  InProcess p;
  fill(p.api);
  p.api.ClearCalls();
  // --server wins over the endpoint's domain.
  p.config.Endpoints[0].Domain = "127.0.0.1:1";
  auto r = p.Run({"--server", p.api.Address(), "unregister", "brova-app/gravelo-beta"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(p.api.Calls().size(), 1u);
  EXPECT_EQ(p.api.Calls()[0].authorization, kTestToken);

  p.loadConfig = [] { return Result<client::Config>(Fail("boom")); };
  r = p.Run({"unregister", "a/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error getting configuration: boom\n");
  EXPECT_EQ(p.api.Calls().size(), 1u);
}

// Names and texts from the platform reach the shell escaped as the table
// shows them: no escape sequence, no reordering, and no tab or line feed that
// would split the protocol's lines.
TEST(Completion, CandidatesFromThePlatformAreEscaped) {
  InProcess p;
  p.api.AddApplication(app("evil", "a\x1b]0;pwn\x07\xe2\x80\xae" "b\tc\nd", "repo\x1b[2J", "main\r"));
  p.api.AddDeployment(deployment("evil", "d\xc2\x9b" "1", "evil\x7f", "x\ty"));
  p.api.AddNamespace(ns("n\x1b[31m", "grp\tx"));
  p.api.AddNamespace(ns("plain\x1b", ""));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"__complete", "-n", "evil", "unregister", ""},
       "a^[]0;pwn^G\\u202eb^Ic...\trepo^[[2J main^M\nevil/a^[]0;pwn^G\\u202eb^Ic...\n:0\n"},
      {{"__complete", "-n", "evil", "delete", ""}, "d\\u009b1\tevil^?/x^Iy\nevil/d\\u009b1\tevil^?/x^Iy\n:4\n"},
      {{"__complete", "register", ""}, "n^[[31m/\tgrp^Ix\nplain^[/\n:0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = p.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // An error from the server in place of the candidates comes escaped too.
  p.api.FailMethod("ListApplications", {13, "boom\x1b[2J\nsecond"});
  EXPECT_EQ(p.Run({"__complete", "unregister", ""}).out, "rpc error: code = Internal desc = boom^[[2J^Jsecond\n:1\n");
}

}  // namespace
}  // namespace morlo
