// The program's own process and those it starts.

#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/strings.h"
#include "platform/files.h"

extern char** environ;

namespace morlo {

const char* const kSystemName =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(__FreeBSD__)
    "freebsd";
#else
#error "no published build name for this operating system"
#endif

const bool kRunningExecutableRemovable = true;

const char* const kHomeVariable = "HOME";
const char* const kHomeVariableShown = "$HOME";

std::string ProcessVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void SetProcessVariable(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

Result<std::string> ExecutablePath() {
#if defined(__linux__)
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return Fail(SystemError("readlink", "/proc/self/exe", errno));
  if (static_cast<size_t>(n) == sizeof buf) return Fail(SystemError("readlink", "/proc/self/exe", ENAMETOOLONG));
  return std::string(buf, static_cast<size_t>(n));
#else
  return Fail("the executable's path is not known on this operating system");
#endif
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int DescriptorShortage(int count) {
  std::vector<int> fds(static_cast<size_t>(count), -1);
  int made = 0;
  int failure = 0;
  for (; made < count; ++made) {
    fds[made] = made == 0 ? ::eventfd(0, EFD_CLOEXEC) : ::fcntl(fds[0], F_DUPFD_CLOEXEC, 0);
    if (fds[made] < 0) {
      failure = errno;
      break;
    }
  }
  for (int i = 0; i < made; ++i) ::close(fds[i]);
  return failure == EMFILE || failure == ENFILE ? failure : 0;
}

struct PipeSignalIgnored::Previous {
  struct sigaction action {};
  bool saved = false;
};

PipeSignalIgnored::PipeSignalIgnored() : previous_(std::make_unique<Previous>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  previous_->saved = ::sigaction(SIGPIPE, &ignore, &previous_->action) == 0;
}

PipeSignalIgnored::~PipeSignalIgnored() {
  if (previous_->saved) ::sigaction(SIGPIPE, &previous_->action, nullptr);
}

const std::vector<std::string> kBrowserOpener =
#if defined(__APPLE__)
    {"open"};
#else
    {"xdg-open"};
#endif

Result<> StartDetached(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("fork/exec " + program + ": " + ToLower(std::strerror(rc)));
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace morlo
