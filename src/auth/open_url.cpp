#include "auth/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"

extern char** environ;

namespace morlo::auth {
namespace {

#if defined(_WIN32)
const std::vector<std::string> kOpener = {"rundll32", "url.dll,FileProtocolHandler"};
#elif defined(__APPLE__)
const std::vector<std::string> kOpener = {"open"};
#else
const std::vector<std::string> kOpener = {"xdg-open"};
#endif

}  // namespace

Result<> openURL(const std::string& url, const Environment& env) {
  auto path = LookPath(kOpener[0], env.Get("PATH"));
  if (!path) return Fail(path.error());
  std::vector<std::string> args = kOpener;
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nobody waits for the opener, so nothing it says belongs on the terminal
  // (without a browser, xdg-open complains at length).
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail("fork/exec " + *path + ": " + ToLower(std::strerror(rc)));
  // Reap the opener whenever it ends, without making the caller wait.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace morlo::auth
