#pragma once
// EDITOR and TMPDIR for tests of the deployment editor: scripts as the
// editor, and a temporary directory that must be empty again at the end.
// The variables go to the run's own environment, never the process's.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/env.h"
#include "testing/process.h"

// The editors of these tests are shell scripts, which only POSIX systems
// run; the Windows editors (programs, batch files) have tests of their own.
#if defined(_WIN32)
#define SKIP_WITHOUT_SHELL_EDITORS() GTEST_SKIP() << "POSIX only: the editor is a shell script"
#else
#define SKIP_WITHOUT_SHELL_EDITORS() static_cast<void>(0)
#endif

namespace morlo::testing {

struct EditorEnv {
  TempDir scripts;
  TempDir tmp;
  std::map<std::string, std::string> vars{{"PATH", "/usr/bin:/bin"}};

  EditorEnv() { Set("TMPDIR", tmp.path()); }
  ~EditorEnv() { EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a temporary file was left behind"; }
  void Set(const std::string& name, std::optional<std::string> value) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  // The environment a run gets.
  Environment Env() const { return Environment::Of(vars); }
  // A script as the editor; it gets the file's path as $1.
  std::string Editor(const std::string& body, const std::string& name = "editor.sh") {
    std::string path = scripts.Write(name, "#!/bin/sh\n" + body, 0755);
    Set("EDITOR", path);
    return path;
  }
};

}  // namespace morlo::testing
