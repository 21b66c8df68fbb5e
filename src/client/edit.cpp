// edit: changes a deployment through a commented YAML file in the user's
// editor. Also the editing pass and the re-edit loop that deploy uses.

#include "client/edit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"
#include "client/commands.h"
#include "client/completions.h"

extern char** environ;

namespace morlo::client {
namespace {

namespace pb = api::pb;

// Far above any real edit file; the editor might leave something endless there.
constexpr size_t kMaxEditBytes = 16 << 20;

// The file of the pass under way, for the signal handlers: it holds secrets
// in clear and must not outlive the process.
std::atomic<const char*> gEditFile{nullptr};
// The thread running the pass. It alone removes the file and ends the
// process: were another thread to do it, this one could wake from the
// editor's exit in between and report the file missing.
std::atomic<pid_t> gEditThread{0};

extern "C" void removeEditFileAndDie(int sig) {
  int saved = errno;
  pid_t edit = gEditThread.load();
  if (edit != 0 && ::gettid() != edit) {
    ::tgkill(::getpid(), edit, sig);
    errno = saved;
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  if (const char* path = gEditFile.load()) {
    if (::unlink(path) != 0) ::rmdir(path);
  }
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
  ~EditFile() {
    if (path_.empty()) return;
    // The editor may have put a directory in its place.
    if (::unlink(path_.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path_.c_str());
    gEditFile.store(nullptr);
  }

  Result<> Create(const std::string& text) {
    std::string dir = Getenv("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    std::string path;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 10000; ++attempt) {
      auto bytes = RandomBytes(4);
      if (!bytes) return Fail(bytes.error());
      uint32_t n = 0;
      std::memcpy(&n, bytes->data(), sizeof n);
      path = dir + "/morloctl-" + std::to_string(n);
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) return Fail(SystemError("open", path, errno));
    }
    if (fd < 0) return Fail(SystemError("open", path, EEXIST));
    path_ = path;
    gEditFile.store(path_.c_str());
    if (auto w = WriteAll(fd, text, path_); !w) {
      ::close(fd);
      return w;
    }
    if (::fsync(fd) != 0) {
      int e = errno;
      ::close(fd);
      return Fail(SystemError("sync", path_, e));
    }
    if (::close(fd) != 0) return Fail(SystemError("close", path_, errno));
    return {};
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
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
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Fail("fork/exec " + program + ": " + ToLower(std::strerror(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail("wait: " + ToLower(std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(exitText(status));
}

}  // namespace

EditPass editString(const std::string& text) {
  PassSignals signals;
  EditFile file;
  if (auto r = file.Create(text); !r) return {Fail(r.error()), ""};

  std::string name = Getenv("EDITOR");
  if (name.empty()) name = "editor";
  auto program = LookPath(name);
  if (!program)
    return {Fail("editor binary not found: " + program.error().What() +
                 "\nPlease set EDITOR environment variable to your editor command"),
            ""};
  // What we printed so far belongs above the editor's screen.
  std::cout.flush();
  std::cerr.flush();
  if (auto r = runEditor(*program, name, file.path(), signals.EditorDefaults()); !r) return {Fail(r.error()), ""};

  auto edited = ReadFile(file.path(), kMaxEditBytes);
  if (!edited) return {Fail(edited.error()), ""};
  return {readEditDocument(*edited), std::move(*edited)};
}

Result<pb::Deployment> edit(const pb::Deployment& d, IOStreams io) {
  auto text = editDocument(d);
  if (!text) return Fail(text.error());
  io.out.flush();
  EditPass pass = editString(*text);
  while (!pass.deployment) {
    io.out << "Error editing deployment: " << pass.deployment.error().What() << "\n";
    if (pass.text.empty()) return Fail(pass.deployment.error());
    io.out << "Press enter to re-edit changes" << "\n";
    io.out.flush();
    // Any line will do, and so does the end of input.
    (void)ReadLine(io.in);
    std::string last = std::move(pass.text);
    pass = editString(last);
  }
  return pass.deployment;
}

struct EditOptions {
  BaseOptions& base;

  Result<> Init() { return base.Init(); }

  Result<> Run(cli::Command&, const cli::Args& args) {
    auto [ns, name] = ParseNamespacedName(args[0], base.Namespace);
    pb::ListDeploymentsRequest list;
    list.mutable_filter()->set_namespace_(ns);
    list.mutable_filter()->set_name(name);
    auto found = base.Api->ListDeployments(list);
    if (!found) return Fail(found.error());
    if (found->deployments_size() != 1) return Fail("couldn't find deployment");
    const pb::Deployment& current = found->deployments(0);

    auto edited = edit(current, base.io);
    if (!edited) return Fail(edited.error());

    pb::InstantiateDeploymentRequest request;
    request.set_app_namespace(edited->app_namespace());
    request.set_app_name(edited->app_name());
    request.set_deployment_namespace(current.namespace_());
    request.set_deployment_name(current.name());
    request.set_app_patch(edited->app_patch());
    *request.mutable_env_patch() = edited->env();
    *request.mutable_ingress_patch() = edited->ingress();
    request.set_update_strategy(edited->update_strategy());
    if (auto r = base.Api->InstantiateDeployment(request); !r) return Fail(r.error());
    return {};
  }
};

CommandPtr NewCmdEdit(BaseOptions& base) {
  auto options = std::make_shared<EditOptions>(base);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "edit [deployment namespace]/(deployment name)";
  cmd->shortText = "Edit an existing deployment";
  cmd->example = "morloctl edit brova-prod/gravelo\nmorloctl -n kelt-prod edit static";
  cmd->args = cli::ExactArgs(1);
  cmd->run = RunWrapper(options);
  cmd->validArgsFunction = apiArgsCompletion(base, [options] { return options->Init(); }, {getDeployCompletion});
  return cmd;
}

}  // namespace morlo::client
