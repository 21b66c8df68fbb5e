// push, in-process against the API stand-in.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <vector>

#include "inprocess.h"
#include "objects.h"
#include "resources/documents.h"
#include "testing/process.h"

namespace morlo {
namespace {

using namespace testing;

// An application file with what normalisation removes: a comment, keys out of
// order, a key no template has, an old image and an unquoted yes.
constexpr const char* kMorloYaml = R"(# built by CI
replicas: 2
image: old.example/gravelo:stale
unknownKey: dropped
env:
- name: DEBUG
  value: yes
prometheus:
  port: 9090
  path: /metrics
)";

constexpr const char* kMorloJson =
    R"({"replicas": 2, "env": [{"name": "DEBUG", "value": "true"}], "prometheus": {"port": 9090, "path": "/metrics"}})";

// What both files become, with the image of registry.example/ci, norvek/gravelo and c1.
constexpr const char* kSent = R"(env:
- name: DEBUG
  value: "true"
image: registry.example/ci/norvek/gravelo:c1
prometheus:
  path: /metrics
  port: 9090
replicas: 2
servis: {}
)";

struct PushTest : ::testing::Test {
  InProcess p;
  TempDir dir;
  std::string yaml = dir.Write("morlo.yaml", kMorloYaml);
  std::string json = dir.Write("morlo.json", kMorloJson);

  void SetUp() override {
    fill(p.api);
    p.api.ClearCalls();
  }
};

TEST_F(PushTest, SendsTheNormalisedTemplateWithTheImage) {
  struct Case {
    std::vector<std::string> args;
    std::string repository, branch, image;
  } cases[] = {
      // The endpoint's registry when the flag is not given.
      {{"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", yaml}, "norvek/gravelo", "staging",
       "registry.example/ci/norvek/gravelo:c1"},
      {{"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", json}, "norvek/gravelo", "staging",
       "registry.example/ci/norvek/gravelo:c1"},
      // The flag wins, also before the command name; -b defaults to master.
      {{"--container-registry", "R", "push", "-r", "norvek/static", "-c", "c2", "-f", yaml}, "norvek/static", "master",
       "R/norvek/static:c2"},
      {{"-c", "c3", "push", "--repo=norvek/static", "--file", yaml, "--container-registry", "other.example:5000/x"},
       "norvek/static", "master", "other.example:5000/x/norvek/static:c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    p.api.ClearCalls();
    auto r = p.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    auto calls = p.api.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "PushBranch");
    auto sent = calls[0].Request<pb::PushBranchRequest>();
    EXPECT_EQ(sent.repository(), c.repository);
    EXPECT_EQ(sent.branch(), c.branch);
    auto tmpl = resources::ReadDocument<resources::v1alpha2::ApplicationTemplate>(sent.app_template());
    ASSERT_TRUE(tmpl) << sent.app_template();
    EXPECT_EQ(tmpl->image, c.image);
  }
  // The bytes are the canonical form, not the file's text.
  p.api.ClearCalls();
  auto first = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", yaml});
  auto second = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", json});
  ASSERT_EQ(first.status + second.status, 0) << first.err << second.err;
  auto calls = p.api.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Request<pb::PushBranchRequest>().app_template(), kSent);
  EXPECT_EQ(calls[1].Request<pb::PushBranchRequest>().app_template(), kSent);
  EXPECT_EQ(calls[1].Request<pb::PushBranchRequest>().commit(), "c1");
}

TEST_F(PushTest, EmptyFileStillGetsTheImage) {
  std::string empty = dir.Write("empty.yaml", "");
  auto r = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", empty});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(p.api.Pushes().size(), 1u);
  EXPECT_EQ(p.api.Pushes()[0].app_template(),
            "image: registry.example/ci/norvek/gravelo:c1\nprometheus:\n  port: 0\nservis: {}\n");
}

TEST_F(PushTest, InfinitiesWhereTextIsExpectedAreText) {
  std::string file = dir.Write("labels.yaml", "nodeSelector:\n  .inf: -.inf\n  zone: .NaN\n");
  auto r = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", file});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(p.api.Pushes().size(), 1u);
  EXPECT_NE(p.api.Pushes()[0].app_template().find("nodeSelector:\n  \".inf\": \"-.inf\"\n  zone: \".nan\"\n"),
            std::string::npos)
      << p.api.Pushes()[0].app_template();
}

TEST_F(PushTest, IncompleteArgumentsExplainAndSendNothing) {
  p.config.Endpoints[0].Registry = "";
  const std::string message = "You must specify a repository, branch, commit, and container registry pushed to\n\n";
  std::vector<std::string> cases[] = {
      {"push", "-c", "c1", "-f", yaml, "--container-registry", "R"},
      {"push", "-r", "norvek/gravelo", "-f", yaml, "--container-registry", "R"},
      {"push", "-r", "norvek/gravelo", "-b", "", "-c", "c1", "-f", yaml, "--container-registry", "R"},
      // Neither the flag nor the endpoint names a registry.
      {"push", "-r", "norvek/gravelo", "-c", "c1", "-f", yaml},
      // The file is not even looked at.
      {"push", "-r", "norvek/gravelo", "-f", dir.path() + "/missing"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = p.Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(message + "DONE BY CI.")) << r.out;
    EXPECT_NE(r.out.find("\nUsage:\n  morloctl push [flags]\n"), std::string::npos);
  }
  EXPECT_TRUE(p.api.Calls().empty());
}

TEST_F(PushTest, ParserRejectsBeforeConnecting) {
  bool configRead = false;
  p.loadConfig = [&] {
    configRead = true;
    return Result<client::Config>(p.config);
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"push", "-r", "norvek/gravelo", "-c", "c1"}, "Error: required flag(s) \"file\" not set\nUsage:\n  morloctl push [flags]\n"},
      {{"push", "extra", "-f", yaml}, "Error: unknown command \"extra\" for \"morloctl push\"\n"},
      {{"push", "-f"}, "Error: flag needs an argument: 'f' in -f\n"},
  };
  for (const auto& c : cases) {
    auto r = p.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  EXPECT_FALSE(configRead);
  EXPECT_TRUE(p.api.Calls().empty());
}

TEST_F(PushTest, BadFilesFailClearlyAndSendNothing) {
  std::string missing = dir.path() + "/missing.yaml";
  std::string binary = dir.Write("binary.yaml", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 13));
  std::string list = dir.Write("list.yaml", "- image: a\n- image: b\n");
  std::string array = dir.Write("array.json", R"([{"image": "a"}])");
  std::string wrongKind = dir.Write("replicas.yaml", "replicas: \"2\"\n");
  std::string infiniteReplicas = dir.Write("inf.yaml", "replicas: .inf\n");
  std::string infinitePort = dir.Write("port.json", R"({"prometheus": {"port": 1e999}})");
  std::string infiniteQuantity = dir.Write("cpu.yaml", "resources:\n  limits:\n    cpu: .inf\n");
  std::string infiniteProbePort = dir.Write("probe.yaml", "livenessProbe:\n  httpGet:\n    port: -.inf\n");
  std::string noDocument = dir.Write("scalar.yaml", "just text\n");
  struct Case {
    std::string file;
    std::string err;  // a prefix of the error output
  };
  std::vector<Case> cases = {
      {missing, "could not read file " + missing + " \n open " + missing + ": no such file or directory\n"},
      {dir.path(), "could not read file " + dir.path() + " \n read " + dir.path() + ": is a directory\n"},
      {binary, "could not parse config " + binary + " \n error converting YAML to JSON: yaml: "},
      {list, "could not parse config " + list + " \n error unmarshaling JSON: while decoding JSON: "},
      {array, "could not parse config " + array + " \n error unmarshaling JSON: while decoding JSON: "},
      {wrongKind, "could not parse config " + wrongKind + " \n error unmarshaling JSON: while decoding JSON: "},
      {infiniteReplicas, "could not parse config " + infiniteReplicas + " \n error unmarshaling JSON: "},
      {infinitePort, "could not parse config " + infinitePort + " \n error"},
      {infiniteQuantity, "could not parse config " + infiniteQuantity + " \n error unmarshaling JSON: "},
      {infiniteProbePort, "could not parse config " + infiniteProbePort + " \n error unmarshaling JSON: "},
      {noDocument, "could not parse config " + noDocument + " \n error unmarshaling JSON: "},
  };
#if !defined(_WIN32)
  // A huge or endless file is cut off at 16 MiB.
  cases.push_back({"/dev/zero", "could not read file /dev/zero \n read /dev/zero: file too large: more than 16777216 bytes\n"});
#endif
  for (const auto& c : cases) {
    auto r = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", c.file});
    SCOPED_TRACE(c.file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find('\x7f'), std::string::npos);
  }
#if !defined(_WIN32)
  if (geteuid() != 0) {  // root reads every file
    std::string locked = dir.Write("locked.yaml", kMorloYaml, 0);
    auto r = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", locked});
    EXPECT_EQ(r.err, "could not read file " + locked + " \n open " + locked + ": permission denied\n");
  }
#endif
  EXPECT_TRUE(p.api.Calls().empty());
}

TEST_F(PushTest, RemoteErrorIsPrintedAsItCame) {
  p.api.FailMethod("PushBranch", {14, "connection reset"});
  auto r = p.Run({"push", "-r", "norvek/gravelo", "-b", "staging", "-c", "c1", "-f", yaml});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rpc error: code = Unavailable desc = connection reset\n");
  // A branch nobody tracks is the server's answer, not the client's.
  p.api.ClearFailures();
  r = p.Run({"push", "-r", "norvek/none", "-c", "c1", "-f", yaml});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "rpc error: code = NotFound desc = no application tracks branch master of norvek/none\n");
}

}  // namespace
}  // namespace morlo
