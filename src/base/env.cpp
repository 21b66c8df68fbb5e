#include "base/env.h"

#include "base/strings.h"
#include "platform/files.h"
#include "platform/process.h"

namespace morlo {

Result<std::string> Environment::HomeDir() const {
  std::string home = Get(kHomeVariable);
  if (home.empty()) return Fail(std::string(kHomeVariableShown) + " is not defined");
  return home;
}

Environment Environment::Process() {
  // The one reader of the process environment; everything else asks an Environment.
  return {[](const std::string& name) { return ProcessVariable(name); },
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

Result<std::string> LookPath(const std::string& file, const std::string& searchPath, const std::string& extensions) {
  if (HasDirectoryPart(file)) {
    for (const auto& name : ProgramFileNames(file, extensions))
      if (IsExecutableFile(name)) return name;
    return Fail("exec: " + Quote(file) + ": executable file not found");
  }
  if (!file.empty())
    for (const auto& dir : Split(searchPath, std::string(1, kPathListSeparator))) {
      if (!IsAbsolutePath(dir)) continue;
      for (const auto& name : ProgramFileNames(file, extensions)) {
        std::string path = dir + "/" + name;
        if (IsExecutableFile(path)) return path;
      }
    }
  return Fail("exec: " + Quote(file) + ": executable file not found in " + kPathVariableShown);
}

}  // namespace morlo
