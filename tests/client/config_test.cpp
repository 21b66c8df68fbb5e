// The endpoint configuration through get-endpoint and set-endpoint, in-process
// with a private home and working directory; on the built binary where file
// permissions bind the process, where it is killed, and once as a smoke test.

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "client/config.h"
#include "inprocess.h"
#include "platform/process.h"
#include "testing/process.h"
#if !defined(_WIN32)
#include "e2e.h"
#endif

namespace morlo {
namespace {

// Runs commands in-process on the configuration files below its own home and
// working directory, as the binary reads them.
struct ConfigRun {
  testing::TempDir home;
  testing::TempDir work;
  testing::InProcess p;

  ConfigRun() {
    p.env = Environment::Of({{kHomeVariable, home.path()}});
    p.env.workDir = work.path();
    p.loadConfig = [this] { return client::GetConfig(p.env); };
  }
  testing::CommandResult Run(const std::vector<std::string>& args) { return p.Run(args); }
};

constexpr const char* kTwo =
    "current-endpoint: staging\n"
    "endpoints:\n"
    "- name: prod\n"
    "  domain: api.prod:443\n"
    "  registry: reg.prod/p\n"
    "- name: staging\n"
    "  domain: api.staging:443\n"
    "  registry: reg.staging/s\n";

std::string shown(const std::string& name, const std::string& domain, const std::string& registry) {
  return "Name: " + name + "\nDomain: " + domain + "\nRegistry: " + registry;
}

TEST(Config, ActiveEndpointRules) {
  struct Case {
    const char* what;
    std::string file, content, want;
  } cases[] = {
      {"no file", "", "", shown("", "", "")},
      {"current endpoint", ".morloctl/config", kTwo, shown("staging", "api.staging:443", "reg.staging/s")},
      {"unknown current", ".morloctl/config.yaml",
       "current-endpoint: nope\nendpoints:\n- name: a\n  domain: d1\n- name: b\n  domain: d2\n", shown("a", "d1", "")},
      {"missing current", ".config/norvek/morloctl/config.yml", "endpoints:\n- name: a\n  domain: d1\n",
       shown("a", "d1", "")},
      {"duplicate names", ".norvek/morloctl/config",
       "current-endpoint: prod\nendpoints:\n- {name: prod, domain: first}\n- {name: prod, domain: second}\n",
       shown("prod", "first", "")},
      {"any letter case", ".morloctl/config",
       "Current-Endpoint: B\nENDPOINTS:\n- Name: A\n  DOMAIN: da\n- NAME: B\n  Domain: db\n  Registry: rb\n",
       shown("B", "db", "rb")},
      {"numbers and booleans as text", ".morloctl/config",
       "current-endpoint: 42\nendpoints:\n- {name: 42, domain: yes, registry: 1.5}\n", shown("42", "true", "1.5")},
      {"empty list", ".morloctl/config", "current-endpoint: x\nendpoints: []\n", shown("", "", "")},
      {"not yaml", ".morloctl/config", "endpoints: [unclosed\n  : {\n", shown("", "", "")},
      {"not a mapping", ".morloctl/config", "- just\n- a list\n", shown("", "", "")},
      {"single entry", ".morloctl/config", "endpoints:\n  name: solo\n  domain: d\n", shown("solo", "d", "")},
  };
  for (const auto& c : cases) {
    ConfigRun m;
    if (!c.file.empty()) m.home.Write(c.file, c.content);
    auto r = m.Run({"get-endpoint"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.want) << c.what;
  }
}

TEST(Config, SearchOrder) {
  ConfigRun m;
  m.home.Write(".morloctl/config.yaml", "endpoints: [{name: home}]\n");
  m.home.Write(".config/norvek/morloctl/config", "endpoints: [{name: xdg}]\n");
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("xdg", "", ""));
  // In one directory config.json comes before config.yaml, and is read as YAML all the same.
  m.home.Write(".config/norvek/morloctl/config.yaml", "endpoints: [{name: yaml}]\n");
  m.home.Write(".config/norvek/morloctl/config.json", "endpoints:\n- name: json-as-yaml\n");
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("json-as-yaml", "", ""));
  // The working directory hides everything else; a directory named like the file does not count.
  m.work.Write("config.toml/keep", "");
  m.work.Write("config.ini", "endpoints: [{name: here}]\n");
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("here", "", ""));
  // The first file found is the one used: when it cannot be read, the settings stay empty.
#if !defined(_WIN32)
  ASSERT_EQ(::symlink("/proc/self/mem", (m.work.path() + "/config.hcl").c_str()), 0);
  auto r = m.Run({"get-endpoint"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, shown("", "", ""));
#endif
}

TEST(Config, ShapeErrorsAndMissingHome) {
  struct Case {
    std::string content, err;
  } cases[] = {
      {"endpoints: text\n", "1 error(s) decoding:\n\n* 'endpoints[0]' expected a map, got 'string'\n"},
      {"endpoints:\n- name: {a: b}\n",
       "1 error(s) decoding:\n\n* 'endpoints[0].name' expected type 'string', got unconvertible type "
       "'object'\n"},
      {"current-endpoint: [a]\nendpoints: [{domain: [x]}]\n",
       "2 error(s) decoding:\n\n* 'current-endpoint' expected type 'string', got unconvertible type 'array'\n"
       "* 'endpoints[0].domain' expected type 'string', got unconvertible type 'array'\n"},
  };
  for (const auto& c : cases) {
    ConfigRun m;
    m.home.Write(".morloctl/config", c.content);
    auto r = m.Run({"get-endpoint"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    r = m.Run({"set-endpoint", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    r = m.Run({"delete", "ns/x"});
    EXPECT_EQ(r.err, "error getting configuration: " + c.err);
  }
  ConfigRun m;
  m.p.env = Environment::Of({});
  auto r = m.Run({"get-endpoint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(kHomeVariableShown) + " is not defined\n");
}

TEST(Config, SetEndpointRewritesTheFileItRead) {
  ConfigRun m;
  std::string path = m.home.Write(".morloctl/config",
                                  "# my endpoints\n"
                                  "zeta: 1\n"
                                  "Endpoints:\n"
                                  "- Name: prod   # the real one\n"
                                  "  domain: api.prod:443\n"
                                  "  registry: reg/p\n"
                                  "  extra: kept\n"
                                  "- name: dev\n"
                                  "  domain: localhost:9000\n"
                                  "current-endpoint: prod\n",
                                  0640);
  auto r = m.Run({"set-endpoint", "dev"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Switched to endpoint \"dev\".\n");
  EXPECT_EQ(m.home.Read(".morloctl/config"),
            "current-endpoint: dev\n"
            "endpoints:\n"
            "- Name: prod\n"
            "  domain: api.prod:443\n"
            "  extra: kept\n"
            "  registry: reg/p\n"
            "- domain: localhost:9000\n"
            "  name: dev\n"
            "zeta: 1\n");
#if !defined(_WIN32)
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("dev", "localhost:9000", ""));
}

// A home directory whose name the ANSI code page cannot hold (a user
// named so on Windows).
TEST(Config, HomeWithAnyName) {
  testing::TempDir base;
  const std::string home = "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac";
  base.Write(home + "/.morloctl/config", kTwo);
  testing::InProcess p;
  p.env = Environment::Of({{kHomeVariable, base.path() + "/" + home}});
  p.loadConfig = [&] { return client::GetConfig(p.env); };
  EXPECT_EQ(p.Run({"get-endpoint"}).out, shown("staging", "api.staging:443", "reg.staging/s"));
  auto r = p.Run({"set-endpoint", "prod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(base.Read(home + "/.morloctl/config").starts_with("current-endpoint: prod\n"));
  EXPECT_EQ(p.Run({"get-endpoint"}).out, shown("prod", "api.prod:443", "reg.prod/p"));
}

TEST(Config, SetEndpointFailures) {
  ConfigRun m;
  EXPECT_EQ(m.Run({"set-endpoint", "prod"}).err, "no endpoint exists with the name: \"prod\"\n");
  m.home.Write(".morloctl/config", kTwo);
  auto r = m.Run({"set-endpoint", "Prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no endpoint exists with the name: \"Prod\"\n");
  EXPECT_EQ(m.home.Read(".morloctl/config"), kTwo);
}

// Names and domains from the file, and the name typed, reach the terminal
// with their control characters escaped.
TEST(Config, ControlCharactersAreShownEscaped) {
  ConfigRun m;
  m.home.Write(".morloctl/config",
               "current-endpoint: \"a\\e[2Jb\"\n"
               "endpoints:\n"
               "- name: \"a\\e[2Jb\"\n"
               "  domain: \"h\\x07ost:1\\u202e\"\n"
               "  registry: \"r\\x9b\\ne\"\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"get-endpoint"}, 0, "Name: a^[[2Jb\nDomain: h^Gost:1\\u202e\nRegistry: r\\u009b^Je", ""},
      {{"set-endpoint", "a\x1b[2Jb"}, 0, "Switched to endpoint \"a^[[2Jb\".\n", ""},
      {{"set-endpoint", "x\x1b]0;t\x07\r"}, 1, "", "no endpoint exists with the name: \"x^[]0;t^G^M\"\n"},
      {{"__complete", "set-endpoint", ""}, 0, "a^[[2Jb\th^Gost:1\\u202e\n:4\n",
       "Completion ended with directive: ShellCompDirectiveNoFileComp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = m.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

#if !defined(_WIN32)
// Links, FIFOs and permission bits, and the built binary: POSIX only.

using testing::Morloctl;

TEST(Config, SetEndpointFollowsSymlinksAndReportsWriteErrors) {
  ConfigRun m;
  std::string real = m.home.Write("dotfiles/morloctl.yaml", kTwo);
  ASSERT_EQ(::mkdir((m.home.path() + "/.morloctl").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(real.c_str(), (m.home.path() + "/.morloctl/config").c_str()), 0);
  auto r = m.Run({"set-endpoint", "prod"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat((m.home.path() + "/.morloctl/config").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(m.home.Read("dotfiles/morloctl.yaml").starts_with("current-endpoint: prod\n"));

  // A directory that takes no new file: a writable file is rewritten in place, keeping its mode.
  // The binary runs without root's power over file modes, so they bind it.
  Morloctl locked;
  locked.withoutFileOverrides = true;
  std::string config = locked.work.Write("config.yaml", kTwo, 0620);
  ASSERT_EQ(chmod(locked.work.path().c_str(), 0555), 0);
  auto run = locked.Run({"set-endpoint", "prod"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(locked.work.Read("config.yaml").starts_with("current-endpoint: prod\n"));
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0620u);
  // Neither can be written: the switch is announced, then the write error follows.
  ASSERT_EQ(chmod(config.c_str(), 0444), 0);
  run = locked.Run({"set-endpoint", "staging"});
  chmod(locked.work.path().c_str(), 0755);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Switched to endpoint \"staging\".\n");
  EXPECT_EQ(run.err, "open " + config + ".tmp-XXXXXX: permission denied\n");
  EXPECT_TRUE(locked.work.Read("config.yaml").starts_with("current-endpoint: prod\n"));
}

TEST(Config, FilesThatAreNoRegularFiles) {
  // Found first, hiding the home directory's file, but never read: no wait on a FIFO, no endless read.
  const std::function<void(const std::string&)> makers[] = {
      [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
  };
  for (const auto& make : makers) {
    ConfigRun m;
    m.home.Write(".morloctl/config", kTwo);
    make(m.work.path() + "/config.yaml");
    auto r = m.Run({"get-endpoint"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown("", "", ""));
    EXPECT_EQ(m.Run({"set-endpoint", "prod"}).err, "no endpoint exists with the name: \"prod\"\n");
  }
  // A file far larger than any configuration is refused with the reason.
  ConfigRun m;
  std::string big = m.work.Write("config.yaml", "endpoints: [{name: prod}]\n");
  ASSERT_EQ(::truncate(big.c_str(), (16 << 20) + 1), 0);
  const std::string reason = "read " + big + ": file too large: more than 16777216 bytes\n";
  auto r = m.Run({"get-endpoint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, reason);
  EXPECT_EQ(m.Run({"delete", "ns/x"}).err, "error getting configuration: " + reason);
}
#endif

TEST(Config, RepeatedTopLevelKeysTakeTheLastValue) {
  ConfigRun m;
  m.work.Write("config.json",
               "Zeta: 1\ncurrent-endpoint: x\nendpoints: [{name: a}, {name: b}]\nZETA: 3\nCurrent-Endpoint: b\n");
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("b", "", ""));
  auto r = m.Run({"set-endpoint", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(m.work.Read("config.json"),
            "{\n  \"current-endpoint\": \"a\",\n  \"endpoints\": [\n    {\n      \"name\": \"a\"\n    },\n"
            "    {\n      \"name\": \"b\"\n    }\n  ],\n  \"zeta\": 3\n}\n");
}

// A ".json" file is written as the program writes all its JSON: members
// sorted at every level, "<", ">", "&" and the line separators escaped,
// numbers in their shortest form; a float JSON cannot carry becomes null.
TEST(Config, SetEndpointWritesJsonThroughTheJsonWriter) {
  ConfigRun m;
  m.work.Write("config.json",
               "endpoints:\n- name: a\n  note: \"x<y>&z \\u2028\"\n- name: b\nratio: 1.0\ntiny: 0.0000001\n"
               "big: 1e21\ninf: .inf\ncurrent-endpoint: b\n");
  auto r = m.Run({"set-endpoint", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(m.work.Read("config.json"),
            "{\n"
            "  \"big\": 1e+21,\n"
            "  \"current-endpoint\": \"a\",\n"
            "  \"endpoints\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"note\": \"x\\u003cy\\u003e\\u0026z \\u2028\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\"\n"
            "    }\n"
            "  ],\n"
            "  \"inf\": null,\n"
            "  \"ratio\": 1,\n"
            "  \"tiny\": 1e-7\n"
            "}\n");
}

#if !defined(_WIN32)
// The binary finds the file in its working directory and the home directory,
// names it as found, and switches endpoints.
TEST(Config, EndToEnd) {
  Morloctl m;
  m.home.Write(".morloctl/config", kTwo);
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("staging", "api.staging:443", "reg.staging/s"));
  auto r = m.Run({"set-endpoint", "prod"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Switched to endpoint \"prod\".\n");
  EXPECT_EQ(m.Run({"get-endpoint"}).out, shown("prod", "api.prod:443", "reg.prod/p"));
  std::string big = m.work.Write("config.yaml", "endpoints: [{name: prod}]\n");
  ASSERT_EQ(::truncate(big.c_str(), (16 << 20) + 1), 0);
  r = m.Run({"get-endpoint"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read ./config.yaml: file too large: more than 16777216 bytes\n");
}

// Kills per test: a sanitized program starts many times slower.
#ifdef MORLO_SANITIZE
constexpr int kKills = 10;
#else
constexpr int kKills = 100;
#endif

// Every entry of a directory but `keep`.
std::vector<std::string> Others(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep) names.push_back(e.path().filename());
  return names;
}

TEST(Config, KilledSetEndpointLeavesOldOrNewFileAndNothingElse) {
  Morloctl m;
  // Enough keys that the write takes a fair share of a run.
  std::string content = kTwo;
  for (int i = 0; i < 1000; ++i) content += "key" + std::to_string(i) + ": value\n";
  std::string path = m.work.Write("config.yaml", content, 0640);
  testing::ProcessOptions o;
  o.env["HOME"] = m.home.path();
  o.cwd = m.work.path();
  auto run = [&](const std::string& name, std::chrono::microseconds after) {
    o.argv = {MORLOCTL_BINARY, "set-endpoint", name};
    return testing::RunAndKill(o, after);
  };
  // Whole runs first: the two contents, and how long a run takes.
  std::map<std::string, std::string> written;
  auto start = std::chrono::steady_clock::now();
  for (const char* name : {"staging", "prod"}) {
    ASSERT_FALSE(run(name, std::chrono::seconds(30)));
    written[name] = m.work.Read("config.yaml");
  }
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(written["prod"], written["staging"]);

  testing::KillMoments moments(span * 3 / 4);  // half a run and a bit
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    std::string before = m.work.Read("config.yaml");
    const char* name = i % 2 ? "prod" : "staging";
    killed += run(name, moments.Next());
    std::string now = m.work.Read("config.yaml");
    ASSERT_TRUE(now == before || now == written[name]) << moments.Trace(i);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, 0640u) << moments.Trace(i);
  }
  EXPECT_GT(killed, 0);
  // A temporary left by a kill goes with the next write that completes.
  ASSERT_FALSE(run("prod", std::chrono::seconds(30)));
  EXPECT_EQ(Others(m.work.path(), "config.yaml"), std::vector<std::string>{}) << moments.Trace(kKills);
}

#endif

TEST(Config, SetEndpointCompletion) {
  ConfigRun m;
  m.home.Write(".morloctl/config", kTwo);
  EXPECT_EQ(m.Run({"__complete", "set-endpoint", ""}).out, "prod\tapi.prod:443\nstaging\tapi.staging:443\n:4\n");
  EXPECT_EQ(m.Run({"__complete", "set-endpoint", "prod", ""}).out, ":4\n");
  m.home.Write(".morloctl/config", "endpoints: 3\n");
  auto r = m.Run({"__complete", "set-endpoint", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace morlo
