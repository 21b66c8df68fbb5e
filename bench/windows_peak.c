// Peak memory of a Windows program as Windows reports it, for
// bench/windows-get under wine:
//   windows_peak.exe PROGRAM ARGS...
// runs the rest of its own command line with its standard input and error
// and its output into a pipe that this program reads and discards, reads
// the program's memory counters every millisecond while it runs, and
// appends "PROGRAM ARGS: PEAK_WORKING_SET_KIB PEAK_PRIVATE_KIB OUTPUT_BYTES
// STATUS" to the file MORLO_PEAK_LOG names; it ends with the program's exit
// status.
// The peak working set is the system's own high-water mark (the last
// reading before the end); wine keeps none for private bytes
// (PeakPagefileUsage reads as the current PagefileUsage), so their peak is
// the highest reading. The counters of a program that has ended cannot be
// read.
//
// Output into a pipe, as `morloctl ... > file` or `| more` have it: a
// character device (NUL, or /dev/null under wine) counts as a console to
// the C library, whose fwrite under wine then writes all but whole 4 KiB
// blocks a byte at a time, a cost that is wine's.

#include <windows.h>
#include <psapi.h>

#include <stdio.h>
#include <wchar.h>

#include "command_line_rest.h"

static ULONGLONG outputBytes = 0;

static DWORD WINAPI drain(void* pipe) {
  static char buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile((HANDLE)pipe, buffer, sizeof buffer, &n, NULL) && n > 0) outputBytes += n;
  return 0;
}

int wmain(void) {
  wchar_t* line = rest(GetCommandLineW());
  const wchar_t* log = _wgetenv(L"MORLO_PEAK_LOG");
  if (!*line || !log) {
    fputs("windows_peak: give a program to run and MORLO_PEAK_LOG\n", stderr);
    return 127;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE out = NULL, in = NULL;
  HANDLE reader = NULL;
  if (!CreatePipe(&out, &in, &inherited, 1 << 16) || !SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0) ||
      !(reader = CreateThread(NULL, 0, drain, out, 0, NULL))) {
    fprintf(stderr, "windows_peak: no pipe and reader: error %lu\n", GetLastError());
    return 127;
  }
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = in;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info)) {
    fprintf(stderr, "windows_peak: cannot start %ls: error %lu\n", line, GetLastError());
    return 127;
  }
  CloseHandle(info.hThread);
  CloseHandle(in);
  ULONGLONG workingSet = 0, privateBytes = 0;
  for (;;) {
    DWORD waited = WaitForSingleObject(info.hProcess, 1);
    PROCESS_MEMORY_COUNTERS counters = {0};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(info.hProcess, &counters, sizeof counters) && counters.PeakWorkingSetSize) {
      if (counters.PeakWorkingSetSize > workingSet) workingSet = counters.PeakWorkingSetSize;
      if (counters.PagefileUsage > privateBytes) privateBytes = counters.PagefileUsage;
      if (counters.PeakPagefileUsage > privateBytes) privateBytes = counters.PeakPagefileUsage;
    }
    if (waited != WAIT_TIMEOUT) break;
  }
  DWORD status = 127;
  GetExitCodeProcess(info.hProcess, &status);
  WaitForSingleObject(reader, INFINITE);
  FILE* f = _wfopen(log, L"ab");
  if (f) {
    fprintf(f, "%ls: %llu %llu %llu %lu\n", line, workingSet / 1024, privateBytes / 1024, outputBytes, status);
    fclose(f);
  }
  return (int)status;
}
