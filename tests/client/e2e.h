#pragma once
// Runs the built morloctl with a private home and working directory.

#include <string>
#include <vector>

#include "testing/process.h"

namespace morlo::testing {

struct Morloctl {
  TempDir home;
  TempDir work;
  std::map<std::string, std::optional<std::string>> env;
  bool withoutFileOverrides = false;  // as ProcessOptions

  ProcessResult Run(std::vector<std::string> args, std::string stdinData = "") const {
    ProcessOptions options;
    options.argv = {MORLOCTL_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = env;
    options.env.emplace("HOME", home.path());
    options.cwd = work.path();
    options.stdinData = std::move(stdinData);
    options.withoutFileOverrides = withoutFileOverrides;
    return RunProcess(options);
  }
};

}  // namespace morlo::testing
