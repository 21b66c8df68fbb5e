#include "base/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/strings.h"

namespace morlo {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::string> LookPath(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (isExecutableFile(file)) return file;
    return Fail("exec: " + Quote(file) + ": executable file not found");
  }
  if (!file.empty())
    for (const auto& dir : Split(Getenv("PATH"), ":")) {
      if (!dir.starts_with("/")) continue;
      std::string path = dir + "/" + file;
      if (isExecutableFile(path)) return path;
    }
  return Fail("exec: " + Quote(file) + ": executable file not found in $PATH");
}

}  // namespace morlo
