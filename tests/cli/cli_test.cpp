// The toolkit on a small tree of its own: parsing, routing, rules, help, completion.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace morlo::cli {
namespace {

struct Tree {
  std::string server, ns, registry, output = "unset", file;
  bool insecure = false, interactive = true;
  std::string ran;
  Args got;
  Command root;

  Tree() {
    root.use = "tool";
    root.shortText = "tool short";
    root.longText = "The tool.";
    root.run = [](Command& c, const Args&) {
      c.io->out << c.HelpString();
      return 0;
    };
    root.PersistentFlags().String(&server, "server", "", "", "Server address");
    root.PersistentFlags().Bool(&insecure, "insecure", "", false, "Plain text");
    root.PersistentFlags().String(&ns, "namespace", "n", "", "The namespace");

    auto record = [this](std::string name) {
      return [this, name](Command&, const Args& args) {
        ran = name;
        got = args;
        return 0;
      };
    };
    auto get = std::make_unique<Command>();
    get->use = "get [kind] (name)";
    get->shortText = "Get things";
    get->args = RangeArgs(1, 2);
    get->Flags().String(&output, "output", "o", "default", "Output format");
    get->run = record("get");
    root.AddCommand(std::move(get));

    auto deploy = std::make_unique<Command>();
    deploy->use = "deploy [from] [to]";
    deploy->aliases = {"instantiate"};
    deploy->shortText = "Deploy";
    deploy->example = "tool deploy a b";
    deploy->args = ExactArgs(2);
    deploy->Flags().Bool(&interactive, "interactive", "i", true, "Open an editor");
    deploy->run = record("deploy");
    deploy->validArgsFunction = [](Command&, const Args& args, std::string_view) -> Result<Completions> {
      if (args.size() == 1) return Fail("listing failed");
      return Completions{{"app one\tfirst app", "app2"}, kDirectiveNoFileComp};
    };
    Command& d = root.AddCommand(std::move(deploy));
    (void)d.RegisterFlagCompletion("namespace", [](Command&, const Args&, std::string_view) {
      return Result<Completions>(Completions{{"ns1\tgroup one", "ns2"}, kDirectiveDefault});
    });

    auto push = std::make_unique<Command>();
    push->use = "push";
    push->shortText = "Push";
    push->args = NoArgs();
    push->Flags().String(&file, "file", "f", "", "The file");
    push->Flags().String(&registry, "container-registry", "", "", "Registry");
    (void)push->MarkFlagRequired("file");
    push->run = record("push");
    root.AddCommand(std::move(push));

    auto version = std::make_unique<Command>();
    version->use = "version";
    version->shortText = "Version";
    version->run = record("version");
    auto update = std::make_unique<Command>();
    update->use = "update";
    update->shortText = "Update";
    update->run = record("update");
    version->AddCommand(std::move(update));
    root.AddCommand(std::move(version));

    auto completion = std::make_unique<Command>();
    completion->use = "completion [bash|zsh]";
    completion->shortText = "Completion";
    completion->disableFlagsInUseLine = true;
    completion->validArgs = {"bash", "zsh"};
    completion->args = ExactValidArgs(1);
    completion->run = record("completion");
    root.AddCommand(std::move(completion));
  }

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome Run(const Args& args) {
    std::istringstream in;
    std::ostringstream out, err;
    int status = Execute(root, args, {in, out, err});
    return {status, out.str(), err.str()};
  }
};

TEST(Parse, FlagFormsAndPlacement) {
  struct Case {
    Args argv;
    std::string ran;
    Args args;
    std::string ns, output, server;
    bool insecure, interactive;
  } cases[] = {
      {{"get", "apps"}, "get", {"apps"}, "", "default", "", false, true},
      {{"-n", "x", "get", "apps"}, "get", {"apps"}, "x", "default", "", false, true},
      {{"get", "apps", "-n", "x"}, "get", {"apps"}, "x", "default", "", false, true},
      {{"get", "-nx", "apps"}, "get", {"apps"}, "x", "default", "", false, true},
      {{"get", "-n=x", "apps"}, "get", {"apps"}, "x", "default", "", false, true},
      {{"--namespace=x", "get", "apps", "--output", "yaml"}, "get", {"apps"}, "x", "yaml", "", false, true},
      {{"-o", "json", "get", "apps"}, "get", {"apps"}, "", "json", "", false, true},
      {{"get", "-oyaml", "apps", "name"}, "get", {"apps", "name"}, "", "yaml", "", false, true},
      {{"--insecure", "get", "a"}, "get", {"a"}, "", "default", "", true, true},
      {{"--insecure=false", "--server", "h:1", "get", "a"}, "get", {"a"}, "", "default", "h:1", false, true},
      {{"deploy", "a", "b", "-i=false"}, "deploy", {"a", "b"}, "", "unset", "", false, false},
      {{"deploy", "a", "b", "--interactive=false"}, "deploy", {"a", "b"}, "", "unset", "", false, false},
      {{"instantiate", "-i", "a", "b"}, "deploy", {"a", "b"}, "", "unset", "", false, true},
      {{"get", "--", "-n", "x"}, "get", {"-n", "x"}, "", "default", "", false, true},
      {{"get", "with space", "ünï\tcode"}, "get", {"with space", "ünï\tcode"}, "", "default", "", false, true},
      {{"version", "extra"}, "version", {"extra"}, "", "unset", "", false, true},
      {{"version", "update", "x"}, "update", {"x"}, "", "unset", "", false, true},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.Run(c.argv);
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(t.ran, c.ran);
    EXPECT_EQ(t.got, c.args);
    EXPECT_EQ(t.ns, c.ns);
    if (c.ran == "get") {
      EXPECT_EQ(t.output, c.output);
    }
    EXPECT_EQ(t.server, c.server);
    EXPECT_EQ(t.insecure, c.insecure);
    EXPECT_EQ(t.interactive, c.interactive);
  }
}

TEST(Parse, OwnFlagsBeforeTheCommandName) {
  Tree t;
  auto o = t.Run({"--container-registry", "reg/x", "push", "-f", "f.yaml"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(t.ran, "push");
  EXPECT_EQ(t.registry, "reg/x");
  EXPECT_EQ(t.file, "f.yaml");
}

TEST(Parse, ErrorsPrintTextThenUsage) {
  struct Case {
    Args argv;
    std::string firstLine;
    std::string usageOf;  // use line expected in the usage that follows
  } cases[] = {
      {{"get"}, "Error: accepts between 1 and 2 arg(s), received 0", "tool get [kind] (name) [flags]"},
      {{"get", "a", "b", "c"}, "Error: accepts between 1 and 2 arg(s), received 3", "tool get [kind] (name) [flags]"},
      {{"deploy", "a"}, "Error: accepts 2 arg(s), received 1", "tool deploy [from] [to] [flags]"},
      {{"push", "-f", "x", "extra"}, "Error: unknown command \"extra\" for \"tool push\"", "tool push [flags]"},
      {{"push"}, "Error: required flag(s) \"file\" not set", "tool push [flags]"},
      {{"get", "--bogus", "a"}, "Error: unknown flag: --bogus", "tool get"},
      {{"get", "-x", "a"}, "Error: unknown shorthand flag: 'x' in -x", "tool get"},
      {{"get", "a", "-o"}, "Error: flag needs an argument: 'o' in -o", "tool get"},
      {{"get", "a", "--output"}, "Error: flag needs an argument: --output", "tool get"},
      {{"deploy", "a", "b", "-i=maybe"},
       "Error: invalid argument \"maybe\" for \"-i, --interactive\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax",
       "tool deploy"},
      {{"completion", "tcsh"}, "Error: invalid argument \"tcsh\" for \"tool completion\"", "tool completion [bash|zsh]"},
      {{"completion"}, "Error: accepts 1 arg(s), received 0", "tool completion [bash|zsh]"},
      {{"get", "a\x1b\"q", "b", "c"}, "Error: accepts between 1 and 2 arg(s), received 3", "tool get"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.Run(c.argv);
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.firstLine);
    EXPECT_NE(o.err.find("\nUsage:\n  " + c.usageOf), std::string::npos) << o.err;
  }
}

TEST(Parse, UnknownCommandAtTheRootSuggests) {
  Tree t;
  auto o = t.Run({"gett"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Error: unknown command \"gett\" for \"tool\"\n\nDid you mean this?\n\tget\n\n"
            "Run 'tool --help' for usage.\n");
  o = Tree().Run({"-n", "x", "frobnicate"});
  EXPECT_EQ(o.err, "Error: unknown command \"frobnicate\" for \"tool\"\nRun 'tool --help' for usage.\n");
  // Case is ignored, prefixes count, and quoting escapes what the terminal would interpret.
  o = Tree().Run({"VER"});
  EXPECT_NE(o.err.find("Did you mean this?\n\tget\n\tversion\n"), std::string::npos) << o.err;
  o = Tree().Run({"a\"b\n"});
  EXPECT_EQ(o.err.substr(0, o.err.find("\nRun")), "Error: unknown command \"a\\\"b\\n\" for \"tool\"");
}

// Words typed come back with their controls escaped, wherever a message
// repeats them: they must not drive the terminal that shows it.
TEST(Parse, TypedWordsAreShownEscaped) {
  struct Case {
    Args argv;
    int status;
    std::string out, err;  // the first line of each
  } cases[] = {
      {{"--\x1b[2J=1", "version"}, 1, "", "Error: unknown flag: --^[[2J"},
      {{"get", "--a\x07\rb", "x"}, 1, "", "Error: unknown flag: --a^G^Mb"},
      {{"get", "-x\x1b[2J", "a"}, 1, "", "Error: unknown shorthand flag: 'x' in -x^[[2J"},
      {{"get", "-\x1b", "a"}, 1, "", "Error: unknown shorthand flag: '^[' in -^["},
      {{"get", "-\xc2\x9b", "a"}, 1, "", "Error: unknown shorthand flag: '\\xc2' in -\\u009b"},
      {{"get", "-n\x1b", "-\x7f"}, 1, "", "Error: unknown shorthand flag: '^?' in -^?"},
      {{"help", "\x1b]0;t\x07", "x\xe2\x80\xae"}, 0, "Unknown help topic [`^[]0;t^G` `x\\u202e`]", ""},
      {{"__complete", "\x1b[2J", ""}, 0, ":0", "[Error] Unable to find a command for arguments: [^[[2J]"},
      {{"__complete", "get", "--b\x1b[2J", "x", ""}, 0, ":0",
       "[Error] Error while parsing flags from args [--b^[[2J x]: unknown flag: --b^[[2J"},
      {{"__complete", "get", "-\r", "x", ""}, 0, ":0",
       "[Error] Error while parsing flags from args [-^M x]: unknown shorthand flag: '^M' in -^M"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.Run(c.argv);
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.out);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err);
  }
}

TEST(Help, RootAndSubcommandLayout) {
  Tree t;
  auto o = t.Run({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "The tool.\n"
            "\n"
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Completion\n"
            "  deploy      Deploy\n"
            "  get         Get things\n"
            "  help        Help about any command\n"
            "  push        Push\n"
            "  version     Version\n"
            "\n"
            "Flags:\n"
            "  -h, --help               help for tool\n"
            "      --insecure           Plain text\n"
            "  -n, --namespace string   The namespace\n"
            "      --server string      Server address\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");

  o = Tree().Run({"deploy", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "Deploy\n"
            "\n"
            "Usage:\n"
            "  tool deploy [from] [to] [flags]\n"
            "\n"
            "Aliases:\n"
            "  deploy, instantiate\n"
            "\n"
            "Examples:\n"
            "tool deploy a b\n"
            "\n"
            "Flags:\n"
            "  -h, --help          help for deploy\n"
            "  -i, --interactive   Open an editor (default true)\n"
            "\n"
            "Global Flags:\n"
            "      --insecure           Plain text\n"
            "  -n, --namespace string   The namespace\n"
            "      --server string      Server address\n");
  EXPECT_EQ(Tree().Run({"help", "deploy"}).out, o.out);
  EXPECT_EQ(Tree().Run({"-h", "deploy", "x"}).out, o.out);
  auto get = Tree().Run({"get", "-h"});
  EXPECT_NE(get.out.find("  -o, --output string   Output format (default \"default\")\n"), std::string::npos);
  auto unknown = Tree().Run({"help", "nope"});
  EXPECT_EQ(unknown.status, 0);
  EXPECT_TRUE(unknown.out.starts_with("Unknown help topic [`nope`]\nUsage:")) << unknown.out;
}

TEST(Complete, CandidatesAndDirectives) {
  struct Case {
    Args argv;
    std::string out;
  } cases[] = {
      // Subcommands, with descriptions, filtered by the typed prefix.
      {{"__complete", "ge"}, "get\tGet things\n:4\n"},
      {{"__completeNoDesc", "ver"}, "version\n:4\n"},
      {{"__complete", "version", ""}, "update\tUpdate\n:4\n"},
      {{"__complete", "help", "v"}, "version\tVersion\n:4\n"},
      // Flag names; the long and short forms of each flag not yet given.
      {{"__complete", "deploy", "--i"}, "--insecure\tPlain text\n--interactive\tOpen an editor\n:4\n"},
      {{"__complete", "deploy", "-n", "x", "--n"}, ":4\n"},
      // Positional arguments through the command's action; flags and their values do not count.
      {{"__complete", "deploy", ""}, "app one\tfirst app\napp2\n:4\n"},
      {{"__complete", "-n", "x", "deploy", "-i", ""}, "app one\tfirst app\napp2\n:4\n"},
      {{"__completeNoDesc", "deploy", ""}, "app one\napp2\n:4\n"},
      // Flag values, after the flag or after "=".
      {{"__complete", "deploy", "-n", ""}, "ns1\tgroup one\nns2\n:0\n"},
      {{"__complete", "deploy", "--namespace="}, "ns1\tgroup one\nns2\n:0\n"},
      {{"__complete", "get", "-o", ""}, ":0\n"},
      // Valid arguments, and a required flag offered before anything else.
      {{"__complete", "completion", ""}, "bash\nzsh\n:4\n"},
      {{"__complete", "completion", "z"}, "zsh\n:4\n"},
      {{"__complete", "push", ""}, "--file\tThe file\n-f\tThe file\n:0\n"},
      {{"__complete", "push", "-"}, "--file\tThe file\n-f\tThe file\n:4\n"},
      // Nothing to offer: the default directive lets the shell complete files.
      {{"__complete", "get", "a", "b", ""}, ":0\n"},
      {{"__complete", "frob", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.Run(c.argv);
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(t.ran, "");
  }
}

TEST(Complete, FailingActionEndsWithItsError) {
  Tree t;
  auto o = t.Run({"__complete", "deploy", "a", ""});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "listing failed\n");
}

}  // namespace
}  // namespace morlo::cli
