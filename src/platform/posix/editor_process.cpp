// The user's editor as a process: the signals while an edit file exists,
// the editor's process group, the terminal's foreground, and the wait.

#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/files.h"

extern char** environ;

namespace morlo {
namespace {

// The file of the pass under way, for the signal handlers: it holds secrets
// in clear and must not outlive the process.
std::atomic<const char*> gEditFile{nullptr};
// The thread running the pass. It alone removes the file and ends the
// process: were another thread to do it, this one could wake from the
// editor's exit in between and report the file missing.
std::atomic<pid_t> gEditThread{0};
// The running editor, leader of a process group of its own, which holds
// whatever it starts (a wrapper's real editor). The group gets the signal
// first and the leader is waited for: an editor that wrote after the file
// was removed would put the secrets back.
std::atomic<pid_t> gEditor{0};
// The terminal handed to the editor's group while it runs, or -1.
std::atomic<int> gTerminal{-1};
// How long an editor may take to end before it is killed.
constexpr int kEditorGraceMillis = 2000;

// Gives the terminal's foreground to `group`, as shells do for the job in
// front. A process in the background that does so is stopped by SIGTTOU
// unless it holds the signal back. Async-signal-safe.
void handTerminal(int tty, pid_t group) {
  if (tty < 0) return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
  ::tcsetpgrp(tty, group);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A terminal of the standard streams whose foreground is this process's
// group, or -1: only then does the editor get it.
int foregroundTerminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (::isatty(fd) == 1) return ::tcgetpgrp(fd) == ::getpgrp() ? fd : -1;
  return -1;
}

// Only async-signal-safe calls: this runs in a signal handler. The whole
// group gets the signal (a stopped one is woken to act on it); once the
// leader ended, or the grace ran out, whatever is left of it is killed, so
// that nothing started for the edit writes the file back later. The leader
// stays unreaped until then, which keeps its group's number from going to
// another process.
void endEditor(int sig) {
  pid_t pid = gEditor.exchange(0);
  if (pid <= 0) return;
  ::kill(-pid, sig);
  ::kill(-pid, SIGCONT);
  const struct timespec step {0, 20 * 1000 * 1000};
  for (int waited = 0; waited < kEditorGraceMillis; waited += 20) {
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((r == 0 && info.si_pid == pid) || (r < 0 && errno != EINTR)) break;
    ::nanosleep(&step, nullptr);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  int tty = gTerminal.exchange(-1);
  if (tty >= 0 && ::tcgetpgrp(tty) == pid) handTerminal(tty, ::getpgrp());
}

extern "C" void removeEditFileAndDie(int sig) {
  int saved = errno;
  pid_t edit = gEditThread.load();
  if (edit != 0 && ::gettid() != edit) {
    ::tgkill(::getpid(), edit, sig);
    errno = saved;
    return;
  }
  endEditor(sig);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (const char* path = gEditFile.load()) RemoveEntry(path);
  // The signal is not blocked in its own handler (SA_NODEFER): with the
  // default action back, this ends the process as the signal would have.
  ::raise(sig);
}

// For as long as a pass's file exists: SIGTERM and SIGHUP remove it before
// the process ends, and the keyboard's SIGINT and SIGQUIT are ignored: the
// terminal sends them to the editor too, and they belong to it. Signals the
// process was started ignoring stay ignored.
struct Saved {
  int sig;
  bool keyboard;
  struct sigaction old {};
};
Saved gSaved[4] = {{SIGINT, true}, {SIGQUIT, true}, {SIGTERM, false}, {SIGHUP, false}};

// The keyboard signals the editor gets back at their default action.
sigset_t editorDefaults() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& s : gSaved)
    if (s.keyboard && s.old.sa_handler != SIG_IGN) sigaddset(&set, s.sig);
  return set;
}

// How a child ended, as Go's process state prints it.
std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = name ? ToLower(name) : "signal " + std::to_string(WTERMSIG(status));
    text = "signal: " + text;
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status " + std::to_string(status);
}

// Runs the editor on the file with the program's own standard streams and
// waits for it. It runs in a process group of its own, in the terminal's
// foreground when this process was there, so that a signal reaches all it
// started; its stops are this process's, as a shell would show them.
Result<> runEditor(const std::string& program, const std::string& name, const std::string& file) {
  sigset_t defaults = editorDefaults();
  std::vector<std::string> args = {name, file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // A signal between the start and the noting of the editor would miss it.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  int tty = foregroundTerminal();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // An editor that read the terminal before it had it was stopped; it goes on now.
  auto toFront = [&] {
    if (tty < 0 || ::tcgetpgrp(tty) != ::getpgrp()) return;
    handTerminal(tty, pid);
    gTerminal.store(tty);
    ::kill(-pid, SIGCONT);
  };
  if (rc == 0) {
    gEditor.store(pid);
    toFront();
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (rc != 0) return Fail("fork/exec " + EscapeControls(program) + ": " + ToLower(std::strerror(rc)));
  auto takeTerminalBack = [&] {
    if (int t = gTerminal.exchange(-1); t >= 0) handTerminal(t, ::getpgrp());
  };
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      gEditor.store(0);
      takeTerminalBack();
      return Fail("wait: " + ToLower(std::strerror(errno)));
    }
    if (!WIFSTOPPED(status)) break;
    // Suspended (^Z), or stopped for reading the terminal from the
    // background: this process stops with it, and when continued (fg) wakes it.
    takeTerminalBack();
    ::raise(SIGSTOP);
    toFront();
    if (gTerminal.load() < 0) ::kill(-pid, SIGCONT);
  }
  gEditor.store(0);
  takeTerminalBack();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(exitText(status));
}

}  // namespace

void BeginEditSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction remove {};
  remove.sa_handler = removeEditFileAndDie;
  sigemptyset(&remove.sa_mask);
  remove.sa_flags = SA_NODEFER;
  gEditThread.store(::gettid());
  for (auto& s : gSaved) {
    ::sigaction(s.sig, nullptr, &s.old);
    if (s.old.sa_handler != SIG_IGN) ::sigaction(s.sig, s.keyboard ? &ignore : &remove, nullptr);
  }
}

void EndEditSignals() {
  for (auto& s : gSaved) ::sigaction(s.sig, &s.old, nullptr);
  gEditThread.store(0);
}

void SetEditFile(const char* path) { gEditFile.store(path); }

Result<> RunEditor(const std::string& program, const std::string& name, const std::string& file) {
  return runEditor(program, name, file);
}

}  // namespace morlo
