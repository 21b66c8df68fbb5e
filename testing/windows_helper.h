#pragma once
// The program the Windows tests start (windows_helper.cpp), and what it is
// to do in a test: the variables it reads, set while the object lives, and
// the lines it reported.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/windows/wide.h"
#include "testing/process.h"

namespace morlo::testing {

inline std::string WindowsHelper() {
  std::string path = MORLO_WINDOWS_HELPER;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

struct HelperRun {
  TempDir dir;
  std::string out = dir.path() + "\\report";
  ScopedEnv mode;
  ScopedEnv report{"MORLO_TEST_HELPER_OUT", out};

  explicit HelperRun(const std::string& what) : mode("MORLO_TEST_HELPER", what) {}
  std::vector<std::string> Lines() const {
    std::ifstream in(std::filesystem::path(windows::Widen(out)), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> lines = Split(ss.str(), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
};

}  // namespace morlo::testing
