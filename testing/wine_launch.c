// Started by wine for a test as
//   wine-launch.exe PROGRAM ARGS...
// it sets the variables that MORLO_WINE_SET holds ("NAME=VALUE" lines,
// %NAME% in a value expanded, an empty value removing the variable), which
// wine would otherwise take from the prefix (USERPROFILE, TEMP, TMP, PATH),
// then runs the rest of its own command line as it stands, with its
// standard streams, and ends with the program's exit status (255 when an
// exception ended it).

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "command_line_rest.h"

static void setVariables(void) {
  DWORD n = GetEnvironmentVariableW(L"MORLO_WINE_SET", NULL, 0);
  if (n == 0) return;
  wchar_t* all = HeapAlloc(GetProcessHeap(), 0, n * sizeof(wchar_t));
  GetEnvironmentVariableW(L"MORLO_WINE_SET", all, n);
  SetEnvironmentVariableW(L"MORLO_WINE_SET", NULL);
  for (wchar_t* line = all; line && *line;) {
    wchar_t* end = wcschr(line, L'\n');
    if (end) *end = 0;
    wchar_t* eq = wcschr(line, L'=');
    if (eq) {
      *eq = 0;
      wchar_t value[32768];
      DWORD len = ExpandEnvironmentStringsW(eq + 1, value, 32768);
      SetEnvironmentVariableW(line, len > 1 && len <= 32768 ? value : NULL);
    }
    line = end ? end + 1 : NULL;
  }
  HeapFree(GetProcessHeap(), 0, all);
}

int wmain(void) {
  setVariables();
  wchar_t* line = rest(GetCommandLineW());
  if (!*line) {
    fputs("wine-launch: no program given\n", stderr);
    return 127;
  }
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  // Under load, wine now and then fails a start with an internal error
  // before the program runs at all: tried again.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started = CreateProcessW(NULL, line, NULL, NULL, TRUE, CREATE_UNICODE_ENVIRONMENT, NULL, NULL, &startup, &info);
    error = started ? 0 : GetLastError();
    if (!started && error != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    fprintf(stderr, "wine-launch: cannot start %ls: error %lu\n", line, error);
    return 127;
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(info.hProcess, &status);
  // Wine passes on only the low byte, which would hide a crash's exception
  // code (0xC0000005 would read as status 5).
  if (status >= 0xC0000000) {
    fprintf(stderr, "wine-launch: the program ended by exception 0x%08lX\n", status);
    return 255;
  }
  return (int)status;
}
