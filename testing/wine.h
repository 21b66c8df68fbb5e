#pragma once
// Runs Windows programs under wine from a test. The prefix is prepared once
// (scripts/wine-prefix, where MORLO_WINE_PREFIX says or in the build tree);
// each test process runs on a linked copy of it with a wineserver of its
// own, started on first use and stopped when the process ends. Wine's
// sockets are made by its wineserver, in the wineserver's network
// namespace: the test process must have a network namespace of its own
// (morlo_isolated_main), which its stand-ins and every program it runs under
// wine then share.
//
// Wine gives a program USERPROFILE, TEMP, TMP and PATH from the prefix, not
// from Linux: a small launcher (wine_launch.c) sets the test's variables in
// the program's Windows environment before it starts.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/process.h"

namespace morlo::testing {

struct WineOptions {
  // The program (a Linux path, or a Windows one such as "cmd") and its
  // arguments, which reach it as wine quotes them for CommandLineToArgvW.
  std::vector<std::string> argv;
  // Set (value, "%NAME%" expanded against the Windows environment) or
  // removed (nullopt) in the program's Windows environment. Nothing else of
  // the test's environment reaches it.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinData;
  std::string cwd;  // a Linux directory; empty: the test's own
  int timeoutSeconds = 60;
};

// Empty when wine runs programs here; else why it cannot. Prepares the
// session on its first call.
std::string WineMissing();

// The same for 32-bit (PE32) programs, which need 32-bit wine beside the
// 64-bit one and a prefix booted with both: without them a PE32 program
// prints nothing and exits 0.
std::string Wine32Missing();

// Runs the program and waits for it, at most timeoutSeconds (then it and
// what it started are killed: status 128 + 9). An exception that ends it
// gives status 255 and a line on standard error saying which. Its output
// alone: wine's own messages are off.
ProcessResult RunWindows(const WineOptions& options);

// "Z:\\tmp\\x" for "/tmp/x": the name a Windows program knows a Linux file by.
std::string WindowsPath(const std::string& linuxPath);

}  // namespace morlo::testing
