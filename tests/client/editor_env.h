#pragma once
// EDITOR and TMPDIR for tests of the deployment editor: scripts as the
// editor, and a temporary directory that must be empty again at the end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/process.h"

namespace morlo::testing {

// Set for one test; the previous values come back at the end.
struct EditorEnv {
  TempDir scripts;
  TempDir tmp;
  std::map<std::string, std::optional<std::string>> saved;

  EditorEnv() { Set("TMPDIR", tmp.path()); }
  ~EditorEnv() {
    for (const auto& [k, v] : saved) SetEnv(k, v);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a temporary file was left behind";
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    if (!saved.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    SetEnv(name, value);
  }
  // A script as the editor; it gets the file's path as $1.
  std::string Editor(const std::string& body, const std::string& name = "editor.sh") {
    std::string path = scripts.Write(name, "#!/bin/sh\n" + body, 0755);
    Set("EDITOR", path);
    return path;
  }
};

}  // namespace morlo::testing
