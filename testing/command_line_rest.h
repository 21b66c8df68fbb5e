// For the small Windows programs that run the rest of their own command
// line (wine_launch.c, bench/windows_peak.c).
#pragma once

#include <wchar.h>

// The command line past the first word, which names the program and is
// quoted, if at all, without escapes (CommandLineToArgvW's rule for it).
static inline wchar_t* rest(wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line && *line != L'"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}
