#include "testing/process.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

extern char** environ;

namespace morlo::testing {

bool IsolateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // Without the privilege, as root of a user namespace of its own.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return up;
}

bool DropFileOverrides() {
  if (geteuid() != 0) return true;
  const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
  // From the bounding set, so that a program executed as root gets them no more.
  for (int cap : caps)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : caps) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

bool RefuseHardLinks() {
  constexpr uint32_t kArgLow = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  constexpr uint32_t kTmpFile = O_TMPFILE & ~O_DIRECTORY;
  auto load = [](uint32_t at) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at); };
  auto is = [](uint32_t value, uint8_t yes, uint8_t no) { return sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no); };
  auto ret = [](uint32_t what) { return sock_filter BPF_STMT(BPF_RET | BPF_K, what); };
  sock_filter program[] = {
      load(offsetof(seccomp_data, nr)),
#ifdef SYS_link
      is(SYS_link, 6, 0),
#else
      is(SYS_linkat, 6, 0),
#endif
      is(SYS_linkat, 5, 0),
      is(SYS_openat, 0, 5),
      load(kArgLow + 2 * sizeof(uint64_t)),  // the flags
      sock_filter BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpFile),
      is(kTmpFile, 0, 2),
      ret(SECCOMP_RET_ERRNO | EOPNOTSUPP),
      ret(SECCOMP_RET_ERRNO | EPERM),
      ret(SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

namespace {

struct Prepared {
  std::vector<std::string> envStrings, args;
  std::vector<char*> envp, argv;
};

void prepare(const ProcessOptions& options, Prepared& p) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  for (const auto& [k, v] : env) p.envStrings.push_back(k + "=" + v);
  for (auto& s : p.envStrings) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  p.args = options.argv;
  for (auto& s : p.args) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
}

// In the child: the working directory, the privileges, then the program.
[[noreturn]] void execChild(const ProcessOptions& options, Prepared& p) {
  // A shell starts background jobs with SIGINT and SIGQUIT ignored; the
  // program under test gets the dispositions a terminal user's would.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.withoutFileOverrides && !DropFileOverrides()) _exit(125);
  if (options.withoutHardLinks && !RefuseHardLinks()) _exit(125);
  execve(p.argv[0], p.argv.data(), p.envp.data());
  _exit(127);
}

// Starts the program with its output discarded and stdinData, written ahead,
// as its input (a pipe holds a short answer); traced asks for a tracer.
pid_t startQuiet(const ProcessOptions& options, bool traced) {
  Prepared p;
  prepare(options, p);
  int in[2] = {-1, -1};
  if (!options.stdinData.empty()) {
    if (pipe2(in, O_CLOEXEC) != 0 ||
        write(in[1], options.stdinData.data(), options.stdinData.size()) != static_cast<ssize_t>(options.stdinData.size()))
      throw std::runtime_error("stdin pipe");
    close(in[1]);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(in[0] >= 0 ? in[0] : null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(124);
    execChild(options, p);
  }
  if (in[0] >= 0) close(in[0]);
  return pid;
}

// System calls that make, rename or remove a name in the file system.
bool changesName(const __ptrace_syscall_info& call) {
  const auto* a = call.entry.args;
  auto creates = [](uint64_t flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; };
  switch (call.entry.nr) {
#ifdef SYS_open
    case SYS_open:
      return creates(a[1]);
#endif
    case SYS_openat:
      return creates(a[2]);
#ifdef SYS_openat2
    case SYS_openat2:  // its flags lie behind a pointer
#endif
#ifdef SYS_creat
    case SYS_creat:
#endif
#ifdef SYS_link
    case SYS_link:
    case SYS_rename:
    case SYS_unlink:
    case SYS_symlink:
    case SYS_mkdir:
    case SYS_rmdir:
    case SYS_mknod:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_renameat2:
    case SYS_linkat:
    case SYS_unlinkat:
    case SYS_symlinkat:
    case SYS_mkdirat:
    case SYS_mknodat:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<int> RunAndKillAtNameChange(const ProcessOptions& options, int n) {
  pid_t pid = startQuiet(options, true);
  int status = 0;
  // The first stop is at the end of execve; before it the program ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFSTOPPED(status)) return 0;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
  int calls = 0;
  bool killed = false;
  std::set<pid_t> threads = {pid};
  // Every thread of the program stops at each system call's entry and exit.
  // Any child is waited for: its threads report under their own ids.
  for (;;) {
    pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // The leader is reported last, once every thread has gone.
      if (tid == pid) break;
      continue;
    }
    int deliver = 0;
    int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof call, &call) > 0 && call.op == PTRACE_SYSCALL_INFO_ENTRY &&
          !killed && changesName(call) && ++calls == n) {
        kill(pid, SIGKILL);  // the call never runs: the thread is held at its entry
        killed = true;
      }
    } else if (status >> 16 != 0) {
      // A new thread is announced; it is traced from its start.
    } else if (threads.insert(tid).second && sig == SIGSTOP) {
      // The stop a new thread starts with.
    } else {
      deliver = sig;
    }
    ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
  }
  if (killed) return std::nullopt;
  return calls;
}

bool RunAndKill(const ProcessOptions& options, std::chrono::microseconds after) {
  pid_t pid = startQuiet(options, false);
  // Waits for the end of the program or the moment of the kill, whichever
  // comes first; the moment is the point of the exercise, not a guess.
  timespec ts{static_cast<time_t>(after.count() / 1000000), static_cast<long>(after.count() % 1000000) * 1000};
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + after;
    while (ppoll(&ended, 1, &ts, nullptr) < 0 && errno == EINTR) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = {};
      ts = {static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    }
    close(pidfd);
  } else {
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  kill(pid, SIGKILL);  // our unreaped child: the pid cannot have been reused
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ProcessResult RunProcess(const ProcessOptions& options) {
  Prepared p;
  prepare(options, p);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setpgid(0, 0);
    execChild(options, p);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  size_t written = 0;
  if (options.stdinData.empty()) close(in[1]), in[1] = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int open = 2;
  while (open > 0) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open;
      }
    }
    if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in[1], options.stdinData.data() + written, options.stdinData.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.stdinData.size()) close(in[1]), in[1] = -1;
    }
  }
  for (int fd : {in[1], out[0], err[0]})
    if (fd >= 0) close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "morlo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content, int mode) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  chmod(p.c_str(), static_cast<mode_t>(mode));
  return p.string();
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream f(std::filesystem::path(path_) / relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  static std::mutex mu;
  // Never freed, and reachable, so that leak checks stay quiet.
  static auto* arrays = new std::vector<std::unique_ptr<std::vector<char*>>>();
  static auto* texts = new std::vector<std::unique_ptr<std::string>>();
  std::lock_guard lock(mu);
  std::string prefix = name + "=";
  auto next = std::make_unique<std::vector<char*>>();
  for (char** e = environ; e && *e; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) next->push_back(*e);
  }
  if (value) {
    texts->push_back(std::make_unique<std::string>(prefix + *value));
    next->push_back(texts->back()->data());
  }
  next->push_back(nullptr);
  environ = next->data();
  arrays->push_back(std::move(next));
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, old_); }

}  // namespace morlo::testing
