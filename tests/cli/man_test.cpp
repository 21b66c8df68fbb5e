// Manual pages from a small tree of its own: one page per command shown in
// help, the texts as roff reads them, and groff's verdict on each page.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/env.h"
#include "platform/files.h"
#include "cli/man.h"
#include "testing/process.h"

namespace morlo::cli {
namespace {

// Sections the program gives: paragraphs, a listing kept line for line,
// terms whose later paragraphs stay indented, roff's requests escaped.
const ManSection kEnvironment{.title = "Environment",
                              .text = "Empty is unset.",
                              .items = {{"TOOL_URL", "Where it goes."}, {"HTTPS_PROXY, https_proxy", "The proxy."}}};
const ManSection kFiles{.title = "FILES",
                        .text = "Read from the first of:\n\n  ./\n  ~/.tool/\n\nWhatever the name, as YAML.",
                        .items = {{"~/.tool-cache/", "The cache.\n\n.Kept a day, a back\\slash.\n"}}};
const std::string kSectionsRoff =
    ".SH ENVIRONMENT\n"
    ".PP\n"
    "Empty is unset.\n"
    ".TP\n"
    "\\fBTOOL_URL\\fR\n"
    "Where it goes.\n"
    ".TP\n"
    "\\fBHTTPS_PROXY, https_proxy\\fR\n"
    "The proxy.\n"
    ".SH FILES\n"
    ".PP\n"
    "Read from the first of:\n"
    ".PP\n"
    ".RS\n"
    ".nf\n"
    "  ./\n"
    "  ~/.tool/\n"
    ".fi\n"
    ".RE\n"
    ".PP\n"
    "Whatever the name, as YAML.\n"
    ".TP\n"
    "\\fB~/.tool\\-cache/\\fR\n"
    "The cache.\n"
    ".IP\n"
    "\\&.Kept a day, a back\\eslash.\n";

struct Tree {
  std::string ns, output;
  bool wait = false;
  Command root;

  Tree() {
    root.use = "tool";
    root.shortText = "tool short";
    root.longText = "The tool.\n\nIt does things.";
    root.run = [](Command&, const Args&) { return 0; };
    root.PersistentFlags().String(&ns, "namespace", "n", "", "The namespace");

    auto get = std::make_unique<Command>();
    get->use = "get [kind] (name)";
    get->aliases = {"fetch"};
    get->shortText = "Get things";
    get->longText = "Gets things.\n\n  tool get a\n  .hidden line\n\nA back\\slash and 'quote.";
    get->example = "  # every thing\n  tool get all -o 'x'";
    get->Flags().String(&output, "output", "o", "table", "Output format");
    get->Flags().Bool(&wait, "wait", "", false, "Wait");
    get->run = [](Command&, const Args&) { return 0; };
    root.AddCommand(std::move(get));

    auto version = std::make_unique<Command>();
    version->use = "version";
    version->shortText = "Version";
    version->run = [](Command&, const Args&) { return 0; };
    auto update = std::make_unique<Command>();
    update->use = "update";
    update->shortText = "Update";
    update->run = [](Command&, const Args&) { return 0; };
    version->AddCommand(std::move(update));
    root.AddCommand(std::move(version));

    auto secret = std::make_unique<Command>();
    secret->use = "__secret";
    secret->hidden = true;
    secret->run = [](Command&, const Args&) { return 0; };
    root.AddCommand(std::move(secret));
    root.AddCommand(NewManCommand("__man DIR",
                                  {.source = "tool v1",
                                   .manual = "tool Manual",
                                   .date = "2026-01-02",
                                   .sections = {kEnvironment}},
                                  [] { return std::vector<ManSection>{kFiles}; }));
  }
};

const ManHeader kHeader{.source = "tool v1", .manual = "tool Manual", .date = "2026-01-02"};

TEST(Man, OnePagePerShownCommandParentsFirst) {
  Tree t;
  std::vector<std::string> names;
  for (const auto& [name, page] : ManPages(t.root, kHeader)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"tool.1", "tool-get.1", "tool-version.1", "tool-version-update.1"}));
}

TEST(Man, PageOfACommandWithEverything) {
  Tree t;
  const Command& get = *t.root.Commands()[0];
  EXPECT_EQ(ManPage(get, kHeader),
            ".nh\n"
            ".TH \"TOOL-GET\" \"1\" \"2026-01-02\" \"tool v1\" \"tool Manual\"\n"
            ".SH NAME\n"
            "tool-get \\- Get things\n"
            ".SH SYNOPSIS\n"
            ".PP\n"
            "\\fBtool get [kind] (name) [flags]\\fR\n"
            ".SH DESCRIPTION\n"
            ".PP\n"
            "Gets things.\n"
            ".PP\n"
            ".RS\n"
            ".nf\n"
            "  tool get a\n"
            "  .hidden line\n"
            ".fi\n"
            ".RE\n"
            ".PP\n"
            "A back\\eslash and 'quote.\n"
            ".SH ALIASES\n"
            ".PP\n"
            "get, fetch\n"
            ".SH OPTIONS\n"
            ".TP\n"
            "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
            "help for get\n"
            ".TP\n"
            "\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIstring\\fR\n"
            "Output format (default \"table\")\n"
            ".TP\n"
            "\\fB\\-\\-wait\\fR\n"
            "Wait\n"
            ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"
            ".TP\n"
            "\\fB\\-n\\fR, \\fB\\-\\-namespace\\fR \\fIstring\\fR\n"
            "The namespace\n"
            ".SH EXAMPLE\n"
            ".PP\n"
            ".RS\n"
            ".nf\n"
            "  # every thing\n"
            "  tool get all -o 'x'\n"
            ".fi\n"
            ".RE\n"
            ".SH SEE ALSO\n"
            ".PP\n"
            "\\fBtool\\fR(1)\n");
}

// Every page carries them, after the options and before the example, as
// man-pages(7) orders them.
TEST(Man, SectionsOfTheProgramOnEveryPageAfterTheOptions) {
  Tree t;
  ManHeader header = kHeader;
  header.sections = {kEnvironment, kFiles};
  for (const auto& [name, page] : ManPages(t.root, header)) {
    SCOPED_TRACE(name);
    auto at = page.find(kSectionsRoff);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(page.find(".SH ENVIRONMENT"), page.rfind(".SH ENVIRONMENT"));
    EXPECT_LT(page.find(".SH OPTIONS"), at);
    auto after = page.substr(at + kSectionsRoff.size());
    EXPECT_TRUE(after.starts_with(name == "tool-get.1" ? ".SH EXAMPLE\n" : ".SH SEE ALSO\n")) << after;
  }
  // Without sections given, a page has none.
  EXPECT_EQ(ManPage(t.root, kHeader).find(".SH ENVIRONMENT"), std::string::npos);
}

TEST(Man, EscapesWhatRoffWouldReadAsRequests) {
  EXPECT_EQ(ManEscape(".start\n'quote\na.b \\n"), "\\&.start\n\\&'quote\na.b \\en");
  EXPECT_EQ(ManEscape(""), "");
}

TEST(Man, CommandListAndSeeAlsoOfAParent) {
  Tree t;
  std::string page = ManPage(t.root, kHeader);
  EXPECT_NE(page.find(".SH SYNOPSIS\n.PP\n\\fBtool [flags]\\fR\n.PP\n\\fBtool [command]\\fR\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find(".SH COMMANDS\n.TP\n\\fBget\\fR\nGet things\n.TP\n\\fBversion\\fR\nVersion\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".SH SEE ALSO\n.PP\n\\fBtool\\-get\\fR(1), \\fBtool\\-version\\fR(1)\n"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("secret"), std::string::npos);
  EXPECT_EQ(page.find("__man"), std::string::npos);
}

// The hidden command writes every page; groff reads each without a warning.
TEST(Man, HiddenCommandWritesPagesGroffAccepts) {
  Tree t;
  testing::TempDir dir;
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(Execute(t.root, {"__man", dir.path(), "--date", "2030-05-06"}, {in, out, err}), 0) << err.str();
  EXPECT_EQ(out.str(), "");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"tool-get.1", "tool-version-update.1", "tool-version.1", "tool.1"}));
  auto page = ReadFile(dir.path() + "/tool-version.1");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("\"2030-05-06\""), std::string::npos);
  EXPECT_NE(page->find(kSectionsRoff), std::string::npos);
  // groff is the build machine's, where the pages are made.
#if !defined(_WIN32)
  for (const auto& f : files) {
    testing::ProcessOptions groff;
    auto path = LookPath("groff", Environment::Process().Get("PATH"));
    ASSERT_TRUE(path) << "groff is not on PATH";
    groff.argv = {*path, "-man", "-Tutf8", "-ww", "-z", dir.path() + "/" + f};
    auto r = testing::RunProcess(groff);
    EXPECT_EQ(r.status, 0) << f << r.err;
    EXPECT_EQ(r.err, "") << f;
  }
#endif

  std::ostringstream out2, err2;
  EXPECT_EQ(Execute(t.root, {"__man", dir.path() + "/missing"}, {in, out2, err2}), 1);
  EXPECT_NE(err2.str().find(dir.path() + "/missing/tool.1"), std::string::npos) << err2.str();
}

// A directory that is empty or missing is an error, and no page is written
// anywhere (an empty one would name the root).
TEST(Man, NoDirectoryWritesNothing) {
  struct Case {
    std::string dir;
    std::string err;  // a piece of standard error
  };
  testing::TempDir scratch;
  const std::vector<Case> cases = {
      {"", "no directory given for the manual pages\n"},
      {scratch.path() + "/missing", "open " + scratch.path() + "/missing/tool.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    Tree t;
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(Execute(t.root, {"__man", c.dir}, {in, out, err}), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    EXPECT_FALSE(FileExists("/tool.1"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

}  // namespace
}  // namespace morlo::cli
