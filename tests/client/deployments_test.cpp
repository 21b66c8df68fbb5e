// update and delete, in-process against the API stand-in.

#include <gtest/gtest.h>

#include "inprocess.h"
#include "objects.h"

namespace morlo {
namespace {

using namespace testing;

std::vector<std::string> methods(const ApiStandin& api) {
  std::vector<std::string> out;
  for (const auto& call : api.Calls()) out.push_back(call.method);
  return out;
}

std::string prompt(const std::string& full) {
  return "This action cannot be undone. This will permanently delete the " + full +
         " deployment along with all of its associated resources.\nPlease type " + full + " to confirm.\n\n";
}

TEST(Update, RequestsAndIncompleteNames) {
  InProcess p;
  fill(p.api);
  p.api.ClearCalls();
  for (auto args : {std::vector<std::string>{"update", "kelt-prod/static"}, {"-n", "kelt-prod", "update", "static"},
                    {"-n", "other", "update", "kelt-prod/static"}}) {
    auto r = p.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  for (const auto& call : p.api.Calls()) {
    auto sent = call.Request<pb::UpdateDeploymentRequest>();
    EXPECT_EQ(call.method, "UpdateDeployment");
    EXPECT_EQ(sent.namespace_() + "|" + sent.name(), "kelt-prod|static");
  }
  EXPECT_EQ(p.api.Calls().size(), 3u);

  p.api.ClearCalls();
  for (auto args : {std::vector<std::string>{"update", "static"}, {"update", "kelt-prod/"}, {"update", "/static"},
                    {"update", "/"}, {"update", ""}}) {
    auto r = p.Run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("you must specify the namespace and name of the deployment\n\nUpdate the deployment\n"))
        << r.out;
    EXPECT_NE(r.out.find("\nUsage:\n  morloctl update (deployment namespace)/[deployment name] [flags]\n"),
              std::string::npos);
  }
  EXPECT_TRUE(p.api.Calls().empty());

  // Slashes after the first belong to the name; the server decides.
  auto r = p.Run({"update", "kelt-prod/a/b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rpc error: code = NotFound desc = deployment kelt-prod/a/b not found\n");
  EXPECT_EQ(p.api.Calls().at(0).Request<pb::UpdateDeploymentRequest>().name(), "a/b");
}

TEST(Delete, TypedConfirmation) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    bool deleted;
  } cases[] = {
      {{"delete", "kelt-prod/static"}, "kelt-prod/static\n", 0, "", true},
      {{"-n", "kelt-prod", "delete", "static"}, "kelt-prod/static\r\n", 0, "", true},
      {{"-n", "other", "delete", "kelt-prod/static"}, "kelt-prod/static\nmore\n", 0, "", true},
      // Anything but the exact name refuses.
      {{"delete", "kelt-prod/static"}, "static\n", 1, "input did not match expected string\n", false},
      {{"delete", "kelt-prod/static"}, "kelt-prod/Static\n", 1, "input did not match expected string\n", false},
      {{"delete", "kelt-prod/static"}, "kelt-prod/static \n", 1, "input did not match expected string\n", false},
      {{"delete", "kelt-prod/static"}, " kelt-prod/static\n", 1, "input did not match expected string\n", false},
      {{"delete", "kelt-prod/static"}, "kelt-prod/static\r\r\n", 1, "input did not match expected string\n", false},
      {{"delete", "kelt-prod/static"}, "\n", 1, "input did not match expected string\n", false},
      // A line past the reader's bound is a mismatch, read only up to the bound.
      {{"delete", "kelt-prod/static"}, "kelt-prod/static" + std::string(1 << 20, '\0'), 1,
       "input did not match expected string\n", false},
      // Input that ends before Enter ends the command quietly.
      {{"delete", "kelt-prod/static"}, "", 0, "", false},
      {{"delete", "kelt-prod/static"}, "kelt-prod/static", 0, "", false},
      {{"delete", "kelt-prod/static"}, std::string(10000, 'x'), 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.input.substr(0, 40)));
    InProcess p;
    fill(p.api);
    p.api.ClearCalls();
    auto r = p.Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, prompt("kelt-prod/static"));
    EXPECT_EQ(r.err, c.err);
    auto calls = p.api.Calls();
    ASSERT_EQ(calls.size(), c.deleted ? 2u : 1u);
    // The existence check filters on namespace and name only.
    EXPECT_TRUE(calls[0].hasFilter);
    pb::Deployment filter;
    filter.set_namespace_("kelt-prod");
    filter.set_name("static");
    EXPECT_EQ(calls[0].Request<pb::ListDeploymentsRequest>().filter().SerializeAsString(), filter.SerializeAsString());
    if (c.deleted) {
      auto sent = calls[1].Request<pb::DeleteDeploymentRequest>();
      EXPECT_EQ(calls[1].method, "DeleteDeployment");
      EXPECT_EQ(sent.namespace_() + "|" + sent.name(), "kelt-prod|static");
    }
    EXPECT_EQ(p.api.Deployments().size(), c.deleted ? 1u : 2u);
  }
}

TEST(Delete, EmptyNamespaceIsSentAsIs) {
  InProcess p;
  fill(p.api);
  p.api.ClearCalls();
  auto r = p.Run({"delete", "bare"}, "/bare\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, prompt("/bare"));
  ASSERT_EQ(methods(p.api), (std::vector<std::string>{"ListDeployments", "DeleteDeployment"}));
  EXPECT_EQ(p.api.Calls()[0].Request<pb::ListDeploymentsRequest>().filter().namespace_(), "");
  auto sent = p.api.Calls()[1].Request<pb::DeleteDeploymentRequest>();
  EXPECT_EQ(sent.namespace_() + "|" + sent.name(), "|bare");
}

TEST(Delete, NotExactlyTheNamedDeployment) {
  InProcess p;
  fill(p.api);
  struct Case {
    std::vector<std::string> args;
    std::string full;
  } cases[] = {
      {{"delete", "kelt-prod/none"}, "kelt-prod/none"},
      {{"delete", "none"}, "/none"},
      {{"delete", "kelt-prod/static/x"}, "kelt-prod/static/x"},
      {{"delete", "kelt-prod/" + std::string(5000, 'a')}, "kelt-prod/" + std::string(5000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full.substr(0, 40));
    p.api.ClearCalls();
    auto r = p.Run(c.args, c.full + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deployment \"" + c.full + "\" not found\n");
    EXPECT_EQ(methods(p.api), std::vector<std::string>{"ListDeployments"});
  }
  // Two answers are not one, even when the typed name would match.
  p.api.AddDeployment(deployment("kelt-prod", "web", "kelt-app", "static"));
  p.api.ClearCalls();
  auto r = p.Run({"delete", "kelt-prod/"}, "kelt-prod/\n");
  EXPECT_EQ(r.err, "deployment \"kelt-prod/\" not found\n");
  EXPECT_EQ(methods(p.api), std::vector<std::string>{"ListDeployments"});
  EXPECT_EQ(p.api.Deployments().size(), 3u);
}

TEST(Delete, TheNameAsTypedIsWhatIsConfirmedAndDeleted) {
  // The stand-in reads an empty filter field as "any": its one answer
  // (kelt-prod/static) is the match, and the name as typed is what the user
  // confirms and what is deleted.
  InProcess p;
  fill(p.api);
  p.api.ClearCalls();
  auto r = p.Run({"-n", "kelt-prod", "delete", ""}, "kelt-prod/\n");
  EXPECT_EQ(r.out, prompt("kelt-prod/"));
  // The stand-in deletes by exact name only.
  EXPECT_EQ(r.err, "rpc error: code = NotFound desc = deployment kelt-prod/ not found\n");
  ASSERT_EQ(methods(p.api), (std::vector<std::string>{"ListDeployments", "DeleteDeployment"}));
  auto sent = p.api.Calls()[1].Request<pb::DeleteDeploymentRequest>();
  EXPECT_EQ(sent.namespace_() + "|" + sent.name(), "kelt-prod|");
}

TEST(Delete, RemoteErrors) {
  InProcess p;
  fill(p.api);
  p.api.FailMethod("ListDeployments", {14, "down"});
  auto r = p.Run({"delete", "kelt-prod/static"}, "kelt-prod/static\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "rpc error: code = Unavailable desc = down\n");

  p.api.ClearFailures();
  p.api.FailMethod("DeleteDeployment", {7, "not yours"});
  r = p.Run({"delete", "kelt-prod/static"}, "kelt-prod/static\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, prompt("kelt-prod/static"));
  EXPECT_EQ(r.err, "rpc error: code = PermissionDenied desc = not yours\n");
}

}  // namespace
}  // namespace morlo
