#pragma once
// Manual pages (roff, section 1) made from a command tree's own use lines,
// help texts, flags and examples: one page for a command and one for each of
// its subcommands shown in help.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace morlo::cli {

// A section the program gives for every page (ENVIRONMENT, FILES): its
// paragraphs, written as help texts are, then a list of terms, each with
// what it is (paragraphs separated by an empty line).
struct ManSection {
  std::string title;
  std::string text;
  std::vector<std::pair<std::string, std::string>> items;
};

struct ManHeader {
  std::string source;  // footer, e.g. "morloctl v1.2.3"
  std::string manual;  // header, e.g. "morloctl Manual"
  std::string date;    // e.g. "2026-12-16"; fixed by the caller, so that pages are reproducible
  std::vector<ManSection> sections = {};  // on every page, after the options
};

// Escapes text for roff: backslashes, and lines that would read as requests.
std::string ManEscape(std::string_view text);

// The page of one command.
std::string ManPage(const Command& cmd, const ManHeader& header);

// File name ("morloctl-version-update.1") and page of cmd and each of its
// available descendants, parents first.
std::vector<std::pair<std::string, std::string>> ManPages(const Command& cmd, const ManHeader& header);

// Writes ManPages below dir, which must exist.
Result<> WriteManPages(const Command& cmd, const ManHeader& header, const std::string& dir);

// A hidden command "use" (e.g. "__man DIR") that writes the pages of the
// root of its tree into the directory given; --date sets the pages' date.
// `sections`, when given, adds its sections to the header's; it is called
// only when the command runs, so that other commands never build the texts.
std::unique_ptr<Command> NewManCommand(std::string use, ManHeader header,
                                       std::function<std::vector<ManSection>()> sections = nullptr);

}  // namespace morlo::cli
