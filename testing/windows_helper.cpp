// A program the Windows tests start (windows_helper.h): an editor, a
// program that reports its arguments or its own path, and a parent whose
// child outlives it. What it does comes from MORLO_TEST_HELPER;
// MORLO_TEST_HELPER_OUT names the file it reports to, one UTF-8 line each.

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/windows/wide.h"

namespace {

using morlo::windows::Narrow;

std::wstring variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? value : L"";
}

void report(const std::vector<std::string>& lines) {
  std::ofstream out(variable(L"MORLO_TEST_HELPER_OUT").c_str(), std::ios::binary | std::ios::app);
  for (const auto& line : lines) out << line << "\n";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = variable(L"MORLO_TEST_HELPER");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Narrow(argv[i]));
  if (mode == L"args") {
    report(args);
    return 0;
  }
  if (mode == L"edit") {
    // An editor: its arguments reported, a line added to the file it was given.
    report(args);
    if (args.empty()) return 2;
    std::ofstream(argv[argc - 1], std::ios::binary | std::ios::app) << "edited\n";
    return 0;
  }
  if (mode == L"exit") return 3;
  if (mode == L"exe") {
    auto path = morlo::ExecutablePath();
    report({path ? *path : "error: " + path.error().What()});
    return 0;
  }
  if (mode == L"spawn") {
    // An editor that leaves a child running: the child's id reported.
    ::SetEnvironmentVariableW(L"MORLO_TEST_HELPER", L"sleep");
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"helper";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return 4;
    report({std::to_string(info.dwProcessId)});
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(120000);
    return 0;
  }
  return 5;
}
