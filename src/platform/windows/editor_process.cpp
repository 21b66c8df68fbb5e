// The user's editor as a process: in a job object that takes everything it
// starts along when it goes, with the console's keys left to it, and the
// edit file removed when the console closes or the session ends.

#include "platform/process.h"

#include <atomic>

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace morlo {
namespace {

using windows::Widen;

std::atomic<const char*> gEditFile{nullptr};
// The running editor's job, or null.
std::atomic<HANDLE> gJob{nullptr};

// Runs on a thread of its own. Ctrl-C and Ctrl-Break reach the editor too,
// and are its own; a closing console, a logoff or a shutdown end the editor
// and all it started, remove the file holding secrets in clear, and end the
// process, before the system does.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (HANDLE job = gJob.exchange(nullptr)) {
        ::TerminateJobObject(job, 1);
        ::CloseHandle(job);
      }
      if (const char* path = gEditFile.load()) RemoveEntry(path);
      ::ExitProcess(1);
    default:
      return FALSE;
  }
}

// A job that kills what is left in it when its handle closes.
HANDLE killingJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

void BeginEditSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void EndEditSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

void SetEditFile(const char* path) { gEditFile.store(path); }

Result<> RunEditor(const std::string& program, const std::string& name, const std::string& file) {
  auto failed = [&](const std::string& reason) { return Fail("fork/exec " + EscapeControls(program) + ": " + reason); };
  // A batch file (VS Code's code.cmd) runs in cmd.exe, whose own syntax the
  // arguments must not reach.
  bool batch = windows::IsBatchFile(program);
  auto line = batch ? windows::BatchCommandLine(program, {file}) : windows::CommandLine({name, file});
  if (!line) return failed(line.error().What());
  HANDLE job = killingJob();
  if (!job) return failed(windows::SystemMessage(::GetLastError()));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes it.
  // The standard streams are the console's, which it inherits as its own.
  BOOL started = ::CreateProcessW(batch ? nullptr : Widen(program).c_str(), line->data(), nullptr, nullptr, FALSE,
                                  CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
  if (!started) {
    DWORD e = ::GetLastError();
    ::CloseHandle(job);
    return failed(windows::SystemMessage(e));
  }
  if (!::AssignProcessToJobObject(job, info.hProcess)) {
    DWORD e = ::GetLastError();
    ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(job);
    return failed(windows::SystemMessage(e));
  }
  gJob.store(job);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  DWORD waited = ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 1;
  bool known = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(info.hProcess, &status);
  ::CloseHandle(info.hProcess);
  // Whatever the editor left running goes with the job.
  if (HANDLE held = gJob.exchange(nullptr)) ::CloseHandle(held);
  if (!known) return Fail("wait: " + windows::SystemMessage(::GetLastError()));
  if (status == 0) return {};
  return Fail("exit status " + std::to_string(status));
}

}  // namespace morlo
