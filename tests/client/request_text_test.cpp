// Names that are no UTF-8 text, refused before anything is sent, in-process
// against the API stand-in.

#include <gtest/gtest.h>

#include "inprocess.h"
#include "objects.h"
#include "testing/process.h"

namespace morlo {
namespace {

using namespace testing;

TEST(RequestText, NamesThatAreNoUtf8AreRefusedBeforeSending) {
  InProcess p;
  fill(p.api);
  TempDir dir;
  std::string morloYaml = dir.Write("morlo.yaml", "replicas: 1\n");
  const std::string bad = "\xff";
  struct Case {
    std::vector<std::string> args;
    std::string what;  // the error is "invalid <what>: not valid UTF-8"
  } cases[] = {
      {{"get", "deployments", bad}, "deployment name"},
      {{"-n", "kelt" + bad, "get", "apps"}, "application namespace"},
      {{"get", "namespaces", "a\xc3"}, "namespace"},  // cut short
      {{"register", "brova-app/gra\xed\xa0\x80", "-r", "repo"}, "application name"},  // a surrogate
      {{"register", "brova-app/x", "-r", "repo", "-b", "\xc0\xae"}, "branch"},       // overlong
      {{"unregister", bad + "/static"}, "application namespace"},
      {{"release", "kelt-app/static", "kelt-app/" + bad}, "release name"},
      {{"deploy", "kelt-app/" + bad, "kelt-prod/other", "-i=false"}, "application name"},
      {{"update", "kelt-prod/" + bad}, "deployment name"},
      {{"delete", bad + "/static"}, "deployment namespace"},
      {{"edit", "kelt-prod/" + bad}, "deployment name"},
      {{"push", "-r", "norvek/gravelo", "-b", "main", "-c", "c1" + bad, "-f", morloYaml}, "commit"},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    p.api.ClearCalls();
    ::testing::internal::CaptureStderr();
    auto r = p.Run(c.args);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "invalid " + c.what + ": not valid UTF-8\n") << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(logged, "") << args;  // no library log line
    EXPECT_TRUE(p.api.Calls().empty()) << args;
  }
}

// A server's answer holding no UTF-8 fails the call (how, is gRPC's
// business); the library's complaint stays off the terminal.
TEST(RequestText, LibraryLogLinesNeverReachTheTerminal) {
  InProcess p;
  p.api.AddApplication(app("brova-app", "gravelo\xff", "norvek/gravelo", "main"));
  ::testing::internal::CaptureStderr();
  auto r = p.Run({"get", "apps"});
  std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("rpc error: code = ", 0), 0u) << r.err;
  EXPECT_EQ(logged, "");
}

}  // namespace
}  // namespace morlo
