// The user's editor on a text in a temporary file: the file, the signals
// while it exists, and the editor's process.

#include "client/editor_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"

extern char** environ;

namespace morlo::client {
namespace {

// Far above any real edit file; the editor might leave something endless there.
constexpr size_t kMaxEditBytes = 16 << 20;

// The file of the pass under way, for the signal handlers: it holds secrets
// in clear and must not outlive the process.
std::atomic<const char*> gEditFile{nullptr};
// The thread running the pass. It alone removes the file and ends the
// process: were another thread to do it, this one could wake from the
// editor's exit in between and report the file missing.
std::atomic<pid_t> gEditThread{0};
// The running editor. It gets the signal first and is waited for: an editor
// that wrote after the file was removed would put the secrets back.
std::atomic<pid_t> gEditor{0};
// How long an editor may take to end before it is killed.
constexpr int kEditorGraceMillis = 2000;

// Only async-signal-safe calls: this runs in a signal handler.
void endEditor(int sig) {
  pid_t pid = gEditor.exchange(0);
  if (pid <= 0) return;
  ::kill(pid, sig);
  const struct timespec step {0, 20 * 1000 * 1000};
  for (int waited = 0; waited < kEditorGraceMillis; waited += 20) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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
class PassSignals {
 public:
  PassSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction remove {};
    remove.sa_handler = removeEditFileAndDie;
    sigemptyset(&remove.sa_mask);
    remove.sa_flags = SA_NODEFER;
    gEditThread.store(::gettid());
    for (auto& s : saved_) {
      ::sigaction(s.sig, nullptr, &s.old);
      if (s.old.sa_handler != SIG_IGN) ::sigaction(s.sig, s.keyboard ? &ignore : &remove, nullptr);
    }
  }
  ~PassSignals() {
    for (auto& s : saved_) ::sigaction(s.sig, &s.old, nullptr);
    gEditThread.store(0);
  }
  PassSignals(const PassSignals&) = delete;
  PassSignals& operator=(const PassSignals&) = delete;

  // The keyboard signals the editor gets back at their default action.
  sigset_t EditorDefaults() const {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& s : saved_)
      if (s.keyboard && s.old.sa_handler != SIG_IGN) sigaddset(&set, s.sig);
    return set;
  }

 private:
  struct Saved {
    int sig;
    bool keyboard;
    struct sigaction old {};
  };
  Saved saved_[4] = {{SIGINT, true}, {SIGQUIT, true}, {SIGTERM, false}, {SIGHUP, false}};
};

// The pass's file: "morloctl-" and a random number in the temporary
// directory, created exclusively and owner-only, removed when it goes.
class EditFile {
 public:
  EditFile() = default;
  EditFile(const EditFile&) = delete;
  EditFile& operator=(const EditFile&) = delete;
  ~EditFile() {
    // Removed while the handlers can still see its name.
    if (file_) file_->Remove();
    gEditFile.store(nullptr);
  }

  Result<> Create(const std::string& dir, const std::string& text) {
    auto made = TempFile::Create(
        {.names = [dir](uint64_t n) { return dir + "/morloctl-" + std::to_string(static_cast<uint32_t>(n)); }});
    if (!made) return Fail(made.error());
    // Not moved from here on: the signal handlers hold on to its name.
    file_.emplace(std::move(*made));
    gEditFile.store(file_->Name().c_str());
    if (auto w = WriteAll(file_->Fd(), text, path()); !w) return w;
    if (::fsync(file_->Fd()) != 0) return Fail(SystemError("sync", path(), errno));
    return file_->Close();
  }

  const std::string& path() const { return file_->Name(); }

 private:
  std::optional<TempFile> file_;
};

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
// waits for it.
Result<> runEditor(const std::string& program, const std::string& name, const std::string& file,
                   const sigset_t& defaults) {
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // A signal between the start and the noting of the editor would miss it.
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &ending, &before);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) gEditor.store(pid);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (rc != 0) return Fail("fork/exec " + program + ": " + ToLower(std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      gEditor.store(0);
      return Fail("wait: " + ToLower(std::strerror(errno)));
    }
  }
  gEditor.store(0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(exitText(status));
}

}  // namespace

EditorSettings EditorSettings::From(const Environment& env) {
  return {env.Get("EDITOR"), env.Get("TMPDIR"), env.Get("PATH")};
}

Result<std::string> editText(const std::string& text, const EditorSettings& settings, IOStreams io) {
  PassSignals signals;
  EditFile file;
  if (auto r = file.Create(settings.tmpDir.empty() ? "/tmp" : settings.tmpDir, text); !r) return Fail(r.error());

  std::string name = settings.editor.empty() ? "editor" : settings.editor;
  auto program = LookPath(name, settings.path);
  if (!program)
    return Fail("editor binary not found: " + program.error().What() +
                "\nPlease set EDITOR environment variable to your editor command");
  // What was printed so far belongs above the editor's screen.
  io.out.flush();
  io.err.flush();
  if (auto r = runEditor(*program, name, file.path(), signals.EditorDefaults()); !r) return Fail(r.error());
  // The editor may have left a FIFO or a device there: never block on it.
  auto edited = ReadRegularFile(file.path(), kMaxEditBytes);
  struct stat st;
  if (!edited && ::lstat(file.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(file.path().c_str()) != 0) {
    // A directory the editor put there may hold anything of the user's:
    // only an empty one is removed, any other is left where the user finds it.
    const Error& cause = edited.error();
    return Fail(Error(cause.What() + "\nthe editor left a directory there: " + file.path(), cause));
  }
  return edited;
}

}  // namespace morlo::client
