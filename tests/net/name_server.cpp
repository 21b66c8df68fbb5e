#include "name_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/resolver.h"

namespace morlo::testing {

NameServer::NameServer(const std::vector<std::string>& names) {
  resolvConf_ = dir_.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  nsswitchConf_ = dir_.Write("nsswitch.conf", "hosts: dns\n");
  std::vector<std::string> args = {"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                   "--no-resolv",       "--no-hosts",           "--bind-interfaces",
                                   "--listen-address=127.0.0.1", "--port=53",   "--user=root",
                                   "--group=root",      "--pid-file=" + dir_.path() + "/pid",
                                   "--local=/test/",    "--local=/invalid/"};
  for (const auto& name : names) args.push_back("--address=/" + name + "/127.0.0.1");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid_ < 0 || names.empty()) return;
  for (int i = 0; i < 100 && !ready_; ++i) {
    ready_ = net::LookupHost(names.front(), {resolvConf_, nsswitchConf_}).has_value();
    if (ready_) break;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: not there, or the port taken
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

NameServer::~NameServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace morlo::testing
