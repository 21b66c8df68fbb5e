// The command tree in-process: help, parser errors and completion; the built
// binary once, for what only a process shows.

#include <gtest/gtest.h>

#include "auth/client.h"
#include "client/auth.h"
#include "client/util.h"
#include "inprocess.h"
#include "objects.h"
#include "testing/process.h"
#if !defined(_WIN32)
#include "e2e.h"
#endif

namespace morlo {
namespace {

using testing::InProcess;

TEST(Frontend, RootHelpListsEveryCommand) {
  InProcess m;
  auto r = m.Run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "The main CLI for interacting with the Morlo.\n"
            "\n"
            "Usage:\n"
            "  morloctl [flags]\n"
            "  morloctl [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion   Generate completion script\n"
            "  delete       Delete an existing deployment\n"
            "  deploy       Deploy an application\n"
            "  edit         Edit an existing deployment\n"
            "  get          Display one or many resources\n"
            "  get-endpoint Returns the active endpoint\n"
            "  help         Help about any command\n"
            "  push         DONE BY CI. Update all applications tracking the specified repo and branch with the "
            "provided morlo.yml\n"
            "  register     Register a new application that tracks the provided repository and branch.\n"
            "  release      Promote an application to a stable release\n"
            "  set-endpoint Sets current-endpoint\n"
            "  unregister   Unregister an existing application.\n"
            "  update       Update the deployment\n"
            "  version      Print the version number of morloctl\n"
            "\n"
            "Flags:\n"
            "  -h, --help               help for morloctl\n"
            "      --insecure           Connect to the server over http\n"
            "  -n, --namespace string   If present, the namespace scope for this CLI request\n"
            "      --password string    [Service Account] Password of service account\n"
            "      --server string      Domain of Morlo API server\n"
            "      --username string    [Service Account] Username of service account\n"
            "\n"
            "Use \"morloctl [command] --help\" for more information about a command.\n");
  EXPECT_EQ(m.Run({"--help"}).out, r.out);
  EXPECT_EQ(m.Run({"help"}).out, r.out);
}

TEST(Frontend, CommandHelpShowsOwnAndGlobalFlags) {
  InProcess m;
  auto r = m.Run({"deploy", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Deploy an application\n"
            "\n"
            "Usage:\n"
            "  morloctl deploy (application namespace)/[application name] (deployment namespace)/[deployment name] "
            "[flags]\n"
            "\n"
            "Aliases:\n"
            "  deploy, instantiate\n"
            "\n"
            "Examples:\n"
            "morloctl deploy morlo-app/app-v1 morlo-prod/app\n"
            "morloctl -n kelt-app deploy gravelo kelt-staging/gravelo\n"
            "\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for deploy\n"
            "  -i, --interactive     Whether to open an editor to set details of the deployment (default true)\n"
            "  -p, --patch string    file with patch to apply\n"
            "  -u, --update string   The update strategy. One of 'Auto' 'Stable' or 'Manual'. default is 'Stable'\n"
            "\n"
            "Global Flags:\n"
            "      --insecure           Connect to the server over http\n"
            "  -n, --namespace string   If present, the namespace scope for this CLI request\n"
            "      --password string    [Service Account] Password of service account\n"
            "      --server string      Domain of Morlo API server\n"
            "      --username string    [Service Account] Username of service account\n");
  auto push = m.Run({"help", "push"});
  EXPECT_NE(push.out.find("      --container-registry string   Container registry the image was pushed to\n"),
            std::string::npos);
  EXPECT_NE(push.out.find("  -b, --branch string               Which branch to push (default \"master\")\n"),
            std::string::npos);
  auto completion = m.Run({"completion", "--help"});
  EXPECT_TRUE(completion.out.starts_with("To load completions:\n\nBash:\n\n  $ source <(morloctl completion bash)\n"));
  EXPECT_NE(completion.out.find("\nUsage:\n  morloctl completion [bash|zsh|fish|powershell]\n"), std::string::npos);
}

TEST(Frontend, ParserErrorsAndExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;
  } cases[] = {
      {{"version"}, 0, "morloctl v1.8.3\n", ""},
      {{"version", "extra"}, 0, "morloctl v1.8.3\n", ""},
      {{"frobnicate"}, 1, "", "Error: unknown command \"frobnicate\" for \"morloctl\"\nRun 'morloctl --help' for usage.\n"},
      {{"dleete"}, 1, "",
       "Error: unknown command \"dleete\" for \"morloctl\"\n\nDid you mean this?\n\tdelete\n\nRun 'morloctl --help' for usage.\n"},
      {{"delete"}, 1, "", "Error: accepts 1 arg(s), received 0\nUsage:\n  morloctl delete (deployment namespace)/[deployment name] [flags]\n"},
      {{"get", "a", "b", "c"}, 1, "", "Error: accepts between 1 and 2 arg(s), received 3\nUsage:\n  morloctl get"},
      {{"get-endpoint", "x"}, 1, "", "Error: unknown command \"x\" for \"morloctl get-endpoint\"\nUsage:\n"},
      {{"completion", "tcsh"}, 1, "", "Error: invalid argument \"tcsh\" for \"morloctl completion\"\nUsage:\n  morloctl completion [bash|zsh|fish|powershell]\n"},
      {{"push", "-r", "x"}, 1, "", "Error: required flag(s) \"file\" not set\nUsage:\n  morloctl push [flags]\n"},
      {{"get", "apps", "--bogus"}, 1, "", "Error: unknown flag: --bogus\nUsage:\n"},
      {{"deploy", "a", "b", "-i=perhaps"}, 1, "",
       "Error: invalid argument \"perhaps\" for \"-i, --interactive\" flag: strconv.ParseBool: parsing \"perhaps\": invalid syntax\n"},
      {{"delete", "a b", "c\x1b[0m"}, 1, "", "Error: accepts 1 arg(s), received 2\n"},
      {{"\xe2\x80\xae\xff"}, 1, "", "Error: unknown command \"\\u202e\\xff\" for \"morloctl\"\n"},
  };
  InProcess m;
  for (const auto& c : cases) {
    auto r = m.Run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
  }
}

// Arguments, flag values and the configuration's names come back with their
// controls escaped in every message that repeats them; what is sent and
// compared stays as typed.
TEST(Frontend, ArgumentsAndSettingsAreShownEscaped) {
  testing::TempDir dir;
  const std::string file = dir.path() + "/p\x1b[2J\x07.yaml";  // none there
  const std::string shownFile = dir.path() + "/p^[[2J^G.yaml";
  InProcess m;
  m.config.Endpoints.push_back({"a\x1b[2Jb", "h\x07ost:1\xe2\x80\xae", ""});
  m.config.Endpoints.push_back({"c\rd\te", "x\ny", ""});
  m.api.AddDeployment(testing::deployment("kelt-prod", "w\x1b]0;t\x07", "kelt-app", "static"));
  const std::string help = m.Run({"--help"}).out;
  const std::string usage = help.substr(help.find("Usage:\n"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string errStart;
  } cases[] = {
      {{"--\x1b[2J=1", "version"}, "", 1, "", "Error: unknown flag: --^[[2J\nUsage:\n  morloctl version [flags]\n"},
      {{"help", "\x1b[2J"}, "", 0, "Unknown help topic [`^[[2J`]\n" + usage, ""},
      {{"get", "\x1b[2Jpods"}, "", 1, "", "there is no resource type ^[[2Jpods\n"},
      {{"delete", "kelt-prod/\x1b[2J"}, "", 1, "", "deployment \"kelt-prod/^[[2J\" not found\n"},
      // The name is typed as it was given; the prompt only shows it escaped.
      {{"delete", "kelt-prod/w\x1b]0;t\x07"}, "kelt-prod/w\x1b]0;t\x07\n", 0,
       "This action cannot be undone. This will permanently delete the kelt-prod/w^[]0;t^G deployment along with "
       "all of its associated resources.\nPlease type kelt-prod/w^[]0;t^G to confirm.\n\n",
       ""},
      {{"deploy", "-i=false", "-p", file, "kelt-app/static", "kelt-prod/x"}, "", 1, "",
       "could not read file " + shownFile + " \n open " + shownFile + ": no such file or directory\n"},
      {{"push", "-r", "norvek/static", "-c", "c1", "-f", file}, "", 1, "",
       "could not read file " + shownFile + " \n open " + shownFile + ": no such file or directory\n"},
      // The protocol's tab and line ends stay; the file's own are escaped.
      {{"__complete", "set-endpoint", ""}, "", 0,
       "local\t" + m.api.Address() + "\na^[[2Jb\th^Gost:1\\u202e\nc^Md^Ie\tx...\n:4\n",
       "Completion ended with directive: ShellCompDirectiveNoFileComp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = m.Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
    EXPECT_EQ((r.out + r.err).find('\x07'), std::string::npos);
  }
  EXPECT_TRUE(m.api.Deployments().empty());  // the one named with controls, deleted by its name as typed
}

TEST(Frontend, ParseNamespacedName) {
  struct Case {
    std::string in, wantNamespace, wantName;
  } cases[] = {
      {"a/b/c", "a", "b/c"}, {"x", "d", "x"}, {"/x", "", "x"}, {"x/", "x", ""}, {"", "d", ""},
  };
  for (const auto& c : cases) {
    auto [ns, name] = client::ParseNamespacedName(c.in, "d");
    EXPECT_EQ(ns, c.wantNamespace) << c.in;
    EXPECT_EQ(name, c.wantName) << c.in;
  }
}

TEST(Frontend, CompletionOfOwnFlagsAndScripts) {
  InProcess m;
  EXPECT_EQ(m.Run({"__complete", "deploy", "a", "b", "--update", ""}).out, "Auto\nStable\nManual\n:0\n");
  EXPECT_EQ(m.Run({"__complete", "deploy", "-p", ""}).out, "yaml\nyml\n:8\n");
  EXPECT_EQ(m.Run({"__complete", "completion", ""}).out, "bash\nzsh\nfish\npowershell\n:4\n");
  EXPECT_EQ(m.Run({"__completeNoDesc", "set-e"}).out, "set-endpoint\n:4\n");
  for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    auto r = m.Run({"completion", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
  }
}

#if !defined(_WIN32)
// The binary: its exit statuses and streams as a shell sees them. The Linux
// build's; the Windows program runs under wine in the build machine's tests.
TEST(Frontend, BinaryRunsTheTree) {
  testing::Morloctl m;
  auto r = m.Run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "morloctl v1.8.3\n");
  EXPECT_EQ(r.err, "");
  r = m.Run({"frobnicate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown command \"frobnicate\" for \"morloctl\"\nRun 'morloctl --help' for usage.\n");
  r = m.Run({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("The main CLI for interacting with the Morlo.\n\nUsage:\n")) << r.out;
  EXPECT_EQ(m.Run({"__complete", "completion", ""}).out, "bash\nzsh\nfish\npowershell\n:4\n");
}
#endif

// Output that cannot be written (a full device) fails every command once,
// however it wrote.
TEST(Frontend, LostOutputIsAnError) {
  struct FullDevice : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } full;
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"completion", "bash"}, {"get-endpoint"}, {"help"}, {"get", "ns"}, {"get", "apps", "-o", "json"},
      {"__complete", "get", ""},
  };
  InProcess m;
  testing::pb::Namespace ns;
  ns.set_name("kelt-prod");
  m.api.AddNamespace(ns);
  m.outBuffer = &full;
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = m.Run(args);
    EXPECT_EQ(r.status, 1);
    // Once, after what the command itself says there (a completion's directive).
    EXPECT_TRUE(r.err.ends_with("error writing output\n")) << r.err;
    EXPECT_EQ(r.err.find("error writing output"), r.err.rfind("error writing output")) << r.err;
  }

  // A full device as the binary's standard output: POSIX only.
#if !defined(_WIN32)
  testing::ProcessOptions toFull;
  toFull.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", MORLOCTL_BINARY, "version"};
  auto r = testing::RunProcess(toFull);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error writing output\n");
#endif
}

// The browser login's instructions join the output only on a terminal;
// output piped or saved to a file gets nothing of the login.
TEST(Frontend, LoginInstructionsStayOutOfPipedOutput) {
  std::istringstream in;
  std::ostringstream out, err;
  auth::Context ctx(Environment::Of({}), nullptr);
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    IOStreams io{in, out, err, terminal, terminal, terminal};
    auto creds = client::GetUserCredentials(ctx, false, io);
    auto login = std::dynamic_pointer_cast<auth::Client>(creds.a);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->Out, terminal ? &out : &err);
    // Standard error alone being a terminal changes nothing.
    io.outIsTerminal = false;
    io.errIsTerminal = true;
    EXPECT_EQ(std::dynamic_pointer_cast<auth::Client>(client::GetUserCredentials(ctx, false, io).a)->Out, &err);
  }
}

#if !defined(_WIN32)
TEST(Frontend, BinaryNeedsOnlyTheCLibrary) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers bring their own shared runtimes; the shipped build is the release one";
#endif
  testing::ProcessOptions ldd;
  ldd.argv = {"/usr/bin/ldd", MORLOCTL_BINARY};
  auto r = testing::RunProcess(ldd);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.find_first_not_of(" \t"));
    name = name.substr(0, name.find(' '));
    // The release build is fully static: ldd says "statically linked".
    bool allowed = line == "\tstatically linked" || name.starts_with("linux-vdso") || name.starts_with("libc.so") || name.starts_with("libm.so") ||
                   name.find("ld-linux") != std::string::npos;
    EXPECT_TRUE(allowed) << line;
  }
}

#endif

}  // namespace
}  // namespace morlo
