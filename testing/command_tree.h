#pragma once
// A program's command tree, read from the help each of its commands
// prints, for the tests that walk a built program's every command.

#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"
#include "testing/process.h"

namespace morlo::testing {

struct CommandInfo {
  std::vector<std::string> path;        // words after the program name
  std::vector<std::string> valueFlags;  // "--name" of each flag taking a value
};

// An endpoint whose server refuses, so that the paths that dial run to their errors.
inline const std::string kRefusingEndpoint =
    "current-endpoint: gone\n"
    "endpoints:\n"
    "- name: gone\n"
    "  domain: 127.0.0.1:1\n"
    "  registry: 127.0.0.1:1/morlo\n";

// Whitespace-separated words of a line.
inline std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  for (const auto& w : Split(line, " "))
    if (!w.empty()) out.push_back(w);
  return out;
}

// The command at `path` and all below it, depth first: `run` runs the
// program with the words it is given, here "<path> --help", whose
// "Available Commands:" and flag sections tell the rest. A help that
// fails is the caller's to report; its tree ends there.
inline std::vector<CommandInfo> ReadCommandTree(const std::function<ProcessResult(const std::vector<std::string>&)>& run,
                                                const std::vector<std::string>& path = {}) {
  std::vector<std::string> helpLine = path;
  helpLine.push_back("--help");
  ProcessResult help = run(helpLine);
  CommandInfo self{path, {}};
  std::vector<CommandInfo> tree;
  std::string section;
  for (const auto& line : Split(help.out, "\n")) {
    if (!line.empty() && line[0] != ' ') {
      section = line;
      continue;
    }
    auto words = Fields(line);
    if (words.empty()) continue;
    if (section == "Available Commands:" && words[0] != "help") {
      std::vector<std::string> child = path;
      child.push_back(words[0]);
      for (auto& c : ReadCommandTree(run, child)) tree.push_back(std::move(c));
    }
    if (section == "Flags:" || section == "Global Flags:") {
      // "  -n, --name string   usage" or "      --name string   usage"
      size_t at = words[0].starts_with("--") ? 0 : 1;
      if (words.size() > at + 1 && words[at].starts_with("--") && words[at + 1] == "string")
        self.valueFlags.push_back(words[at]);
    }
  }
  tree.insert(tree.begin(), std::move(self));
  return tree;
}

}  // namespace morlo::testing
