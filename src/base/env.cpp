#include "base/env.h"

#include <cstdlib>

#include "base/strings.h"
#include "platform/files.h"

namespace morlo {
namespace {

// The one reader of the process environment; everything else asks an Environment.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<std::string> Environment::HomeDir() const {
  std::string home = Get("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

Environment Environment::Process() {
  return {[](const std::string& name) { return Getenv(name.c_str()); },
          [] { return std::chrono::system_clock::now(); },
          ".", nullptr};
}

Environment Environment::Of(std::map<std::string, std::string> variables) {
  return {[variables = std::move(variables)](const std::string& name) {
            auto it = variables.find(name);
            return it == variables.end() ? std::string() : it->second;
          },
          [] { return std::chrono::system_clock::now(); },
          ".", nullptr};
}

Result<std::string> LookPath(const std::string& file, const std::string& searchPath) {
  if (file.find('/') != std::string::npos) {
    if (IsExecutableFile(file)) return file;
    return Fail("exec: " + Quote(file) + ": executable file not found");
  }
  if (!file.empty())
    for (const auto& dir : Split(searchPath, ":")) {
      if (!dir.starts_with("/")) continue;
      std::string path = dir + "/" + file;
      if (IsExecutableFile(path)) return path;
    }
  return Fail("exec: " + Quote(file) + ": executable file not found in $PATH");
}

}  // namespace morlo
