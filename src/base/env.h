#pragma once
// What a run reads of its surroundings: environment variables, the home
// directory and the clock. Commands and the libraries under them get these
// from one Environment handed down; tests hand in their own, so that runs in
// one process never share or change the process environment.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "base/error.h"

namespace morlo {

struct Environment {
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The variable's value, or the empty text when it is unset.
  std::function<std::string(const std::string& name)> lookup;
  Clock now;
  // Where relative paths begin: "." is the process's working directory.
  std::string workDir = ".";
  // Takes one line on what a connection does (MORLOCTL_DEBUG=1); unset:
  // nobody asked. Lines hold no secret: passwords masked, tokens left out.
  std::function<void(const std::string& line)> debug;

  // Hands debug the line `makeLine` makes, made only when someone asked.
  template <class MakeLine>
  void Debug(MakeLine&& makeLine) const {
    if (debug) debug(makeLine());
  }

  std::string Get(const std::string& name) const { return lookup(name); }
  // The user's home directory from HOME (USERPROFILE on Windows).
  Result<std::string> HomeDir() const;

  // The process environment and the system clock.
  static Environment Process();
  // Only these variables, none of the process's; the system clock.
  static Environment Of(std::map<std::string, std::string> variables);
};

// The executable that `file` names: itself when it holds a directory part,
// else the first match in the directories of `searchPath` (PATH's form).
// Empty and relative entries are skipped, so a program is never picked up
// from wherever the user stands. Where programs run by their extension, the
// names tried are those `extensions` (PATHEXT) gives.
Result<std::string> LookPath(const std::string& file, const std::string& searchPath, const std::string& extensions = "");

}  // namespace morlo
