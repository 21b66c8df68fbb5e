// The program's own process and those it starts.

#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace morlo {

using windows::Narrow;
using windows::Widen;

const char* const kSystemName = "windows";

const bool kRunningExecutableRemovable = false;

const char* const kHomeVariable = "USERPROFILE";
const char* const kHomeVariableShown = "%USERPROFILE%";

// The wide environment: the narrow one is in the ANSI code page, which
// cannot hold every user's name.
std::string ProcessVariable(const std::string& name) {
  const wchar_t* v = ::_wgetenv(Widen(name).c_str());
  return v ? Narrow(v) : "";
}

void SetProcessVariable(const std::string& name, const std::string& value) {
  ::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail("GetModuleFileName: " + windows::SystemMessage(::GetLastError()));
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return Fail("GetModuleFileName: the path is too long");
    buf.resize(buf.size() * 2);
  }
}

bool IsTerminal(int fd) {
  DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (fd < 0 || fd > 2) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(handles[fd]), &mode) != 0;
}

// Handles are not counted against a small limit here.
int DescriptorShortage(int) { return 0; }

// Writes to a reader that went away fail with an error here; nothing ends the process.
struct PipeSignalIgnored::Previous {};
PipeSignalIgnored::PipeSignalIgnored() = default;
PipeSignalIgnored::~PipeSignalIgnored() = default;

const std::vector<std::string> kBrowserOpener = {"rundll32", "url.dll,FileProtocolHandler"};

Result<> StartDetached(const std::string& program, std::vector<std::string> args) {
  auto line = windows::CommandLine(args);
  if (!line) return Fail("fork/exec " + EscapeControls(program) + ": " + line.error().What());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handle of this process goes with it, the standard streams included.
  if (!::CreateProcessW(Widen(program).c_str(), line->data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
    return Fail("fork/exec " + EscapeControls(program) + ": " + windows::SystemMessage(::GetLastError()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace morlo
