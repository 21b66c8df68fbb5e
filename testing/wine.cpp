#include "testing/wine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace morlo::testing {
namespace {

namespace fs = std::filesystem;

const char* const kWine = "/usr/lib/wine/wine64";
const char* const kWineserver = "/usr/lib/wine/wineserver";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs argv with the given whole environment, its output to files: the
// wineserver's own processes, which a first run may start, keep what they
// inherit open, so that pipes would never report their end.
ProcessResult runToFiles(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, const std::string& cwd, int timeoutSeconds) {
  TempDir io;
  std::string in = io.Write("in", input), out = io.path() + "/out", err = io.path() + "/err";
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int fds[3] = {open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int i = 0; i < 3; ++i)
      if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(127);
    // Nothing else of the test's (its stand-ins' sockets) goes along.
    close_range(3, ~0U, 0);
    setpgid(0, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd waitFor{pidfd, POLLIN, 0};
  if (pidfd < 0 || poll(&waitFor, 1, timeoutSeconds * 1000) <= 0) kill(-pid, SIGKILL);
  if (pidfd >= 0) close(pidfd);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// The prefix's copy for this process, with a wineserver of its own.
class Session {
 public:
  static Session& Get() {
    static Session session;
    return session;
  }
  const std::string& missing() const { return missing_; }

  // Probed on first use: the prefix's own 32-bit cmd must say what it is told.
  const std::string& missing32() {
    std::call_once(probed32_, [this] {
      if (!missing_.empty()) {
        missing32_ = missing_;
        return;
      }
      auto probe = runToFiles({kWine, WINE_LAUNCHER, "C:\\windows\\syswow64\\cmd.exe", "/c", "echo", "morlo-wine32-probe"},
                              Environment(""), "", "", 120);
      if (probe.out != "morlo-wine32-probe\r\n")
        missing32_ = "a 32-bit program under wine printed \"" + probe.out + "\", status " +
                     std::to_string(probe.status) + ": " + probe.err +
                     " (is wine32:i386 installed, and was the prefix made after it?)";
    });
    return missing32_;
  }

  // The Linux environment of a wine run.
  std::vector<std::string> Environment(const std::string& windowsVariables) const {
    const char* home = std::getenv("HOME");
    return {"PATH=/usr/bin:/bin", std::string("HOME=") + (home ? home : "/root"), "LANG=C", "WINEPREFIX=" + clone_,
            "WINEDEBUG=-all", "MORLO_WINE_SET=" + windowsVariables};
  }

  ~Session() {
    if (clone_.empty()) return;
    if (started_) {
      ProcessOptions stop;
      stop.argv = {kWineserver, "-k"};
      stop.env = {{"WINEPREFIX", clone_}};
      stop.timeoutSeconds = 30;
      RunProcess(stop);
    }
    std::error_code ec;
    fs::remove_all(clone_, ec);
  }

 private:
  Session() { missing_ = Start(); }

  std::string Start() {
    for (const char* file : {kWine, kWineserver, WINE_LAUNCHER})
      if (access(file, R_OK) != 0) return std::string(file) + " is missing";
    // The wineserver makes every socket in the namespace it runs in.
    std::error_code own, first;
    auto ns = fs::read_symlink("/proc/self/ns/net", own);
    if (!own && ns == fs::read_symlink("/proc/1/ns/net", first) && !first)
      return "the test process has no network namespace of its own (morlo_isolated_main)";
    const char* given = std::getenv("MORLO_WINE_PREFIX");
    std::string prepared = given && *given ? given : WINE_PREFIX_DEFAULT;
    ProcessOptions prepare;
    prepare.argv = {MORLO_SOURCE_DIR "/scripts/wine-prefix", prepared};
    prepare.timeoutSeconds = 300;
    if (auto r = RunProcess(prepare); r.status != 0) return "scripts/wine-prefix " + prepared + " failed: " + r.err;
    prepared = fs::canonical(prepared).string();
    RemoveStaleCopies(prepared);

    // Linked, with the files wine rewrites in place copied.
    std::string clone = prepared + ".run-XXXXXX";
    if (!mkdtemp(clone.data())) return "cannot make a directory beside " + prepared;
    clone_ = clone;
    ProcessOptions link;
    link.argv = {"/bin/cp", "-al", prepared + "/.", clone_};
    if (auto r = RunProcess(link); r.status != 0) return "cannot link the prefix: " + r.err;
    for (const char* name : {"wineserver", "system.reg", "user.reg", "userdef.reg", ".update-timestamp",
                             "drive_c/windows/win.ini", "drive_c/windows/system.ini"}) {
      fs::path file = fs::path(clone_) / name;
      if (!fs::exists(file)) continue;
      std::string data = slurp(file.string());
      fs::remove(file);
      std::ofstream(file, std::ios::binary) << data;
    }

    // Ready when it returns; it ends on its own a minute after its last
    // program if this process cannot stop it.
    ProcessOptions server;
    server.argv = {"/bin/sh", "-c", "exec \"$0\" -p60 </dev/null >/dev/null 2>&1", kWineserver};
    server.env = {{"WINEPREFIX", clone_}, {"WINEDEBUG", "-all"}};
    if (auto r = RunProcess(server); r.status != 0) return "wineserver did not start";
    started_ = true;
    // The first program also starts the session's services.
    auto probe = runToFiles({kWine, WINE_LAUNCHER, "cmd", "/c", "echo", "morlo-wine-probe"}, Environment(""), "", "",
                            120);
    if (probe.out != "morlo-wine-probe\r\n")
      return "a program under wine printed \"" + probe.out + "\", status " + std::to_string(probe.status) + ": " +
             probe.err;
    return "";
  }

  // Copies that test processes killed before their end left: none lives
  // an hour.
  static void RemoveStaleCopies(const std::string& prepared) {
    std::error_code ec;
    std::string own = fs::path(prepared).filename().string() + ".run-";
    auto stale = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::directory_iterator(fs::path(prepared).parent_path(), ec)) {
      if (!e.path().filename().string().starts_with(own)) continue;
      if (fs::last_write_time(e.path(), ec) < stale && !ec) fs::remove_all(e.path(), ec);
    }
  }

  std::string missing_;
  std::once_flag probed32_;
  std::string missing32_;
  std::string clone_;
  bool started_ = false;
};

}  // namespace

std::string WineMissing() { return Session::Get().missing(); }

std::string Wine32Missing() { return Session::Get().missing32(); }

std::string WindowsPath(const std::string& linuxPath) {
  if (linuxPath.empty() || linuxPath[0] != '/') throw std::invalid_argument("not an absolute path: " + linuxPath);
  std::string path = "Z:" + linuxPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

ProcessResult RunWindows(const WineOptions& options) {
  Session& session = Session::Get();
  if (!session.missing().empty()) throw std::runtime_error("wine cannot run programs here: " + session.missing());
  if (options.argv.empty()) throw std::invalid_argument("no program");
  std::string variables;
  for (const auto& [name, value] : options.env) {
    if (name.find_first_of("=\n") != std::string::npos || (value && value->find('\n') != std::string::npos))
      throw std::invalid_argument("a variable the launcher cannot pass: " + name);
    variables += name + "=" + value.value_or("") + "\n";
  }
  std::vector<std::string> argv = {kWine, WINE_LAUNCHER};
  argv.push_back(options.argv[0].starts_with("/") ? WindowsPath(options.argv[0]) : options.argv[0]);
  argv.insert(argv.end(), options.argv.begin() + 1, options.argv.end());
  return runToFiles(argv, session.Environment(variables), options.stdinData, options.cwd, options.timeoutSeconds);
}

}  // namespace morlo::testing
