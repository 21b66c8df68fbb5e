#include "testing/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace morlo::testing {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until both sides have finished sending.
void Relay(int a, int b) {
  bool open[2] = {true, true};
  char buf[16384];
  while (open[0] || open[1]) {
    pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0}, {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int from = i == 0 ? a : b, to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0) return;
        open[i] = false;
        ::shutdown(to, SHUT_WR);
      } else if (!WriteAll(to, std::string_view(buf, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

std::string Answer(const std::string& status, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

bool StartsWithFold(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

ProxyStandin::ProxyStandin() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "proxy stand-in: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

ProxyStandin::~ProxyStandin() {
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Wakes the accept and every relay.
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listener_);
}

std::string ProxyStandin::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void ProxyStandin::Map(const std::string& name, int port) {
  std::lock_guard lock(mu_);
  routes_[name] = port;
}

void ProxyStandin::RequireAuthorization(const std::string& value) {
  std::lock_guard lock(mu_);
  required_ = value;
}

void ProxyStandin::Refuse(const std::string& status) {
  std::lock_guard lock(mu_);
  refusal_ = status;
}

std::vector<ProxiedRequest> ProxyStandin::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ProxyStandin::Accept() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    open_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ProxyStandin::Serve(int fd) {
  int upstream = -1;
  auto finish = [&] {
    std::lock_guard lock(mu_);
    std::erase(open_, fd);
    std::erase(open_, upstream);
    ::close(fd);
    if (upstream >= 0) ::close(upstream);
  };
  // The request head, and whatever came after it.
  std::string data;
  size_t end;
  char buf[4096];
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || data.size() > 65536) return finish();
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, end + 2), rest = data.substr(end + 4);
  std::string line = head.substr(0, head.find("\r\n"));
  std::string authorization, forwardedHeaders;
  for (size_t pos = line.size() + 2; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    std::string field = head.substr(pos, eol - pos);
    pos = eol + 2;
    if (StartsWithFold(field, "Proxy-Authorization:")) {
      authorization = field.substr(field.find(':') + 1);
      authorization.erase(0, authorization.find_first_not_of(' '));
    } else {
      forwardedHeaders += field + "\r\n";
    }
  }
  std::string method = line.substr(0, line.find(' '));
  std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
  std::string version = line.substr(line.rfind(' ') + 1);

  // Where the request goes: host and port, and for plain requests the path.
  std::string hostPort = target, path;
  if (method != "CONNECT") {
    if (!target.starts_with("http://")) {
      WriteAll(fd, Answer("400 Bad Request"));
      return finish();
    }
    size_t slash = target.find('/', 7);
    hostPort = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    path = slash == std::string::npos ? "/" : target.substr(slash);
    if (hostPort.find(':') == std::string::npos) hostPort += ":80";
  }
  std::string host = hostPort.substr(0, hostPort.rfind(':'));
  int port = -1;
  std::string refusal, required;
  {
    std::lock_guard lock(mu_);
    requests_.push_back({line, authorization});
    refusal = refusal_;
    required = required_;
    if (auto it = routes_.find(host); it != routes_.end()) {
      port = it->second;
    } else if (host == "127.0.0.1") {
      port = std::atoi(hostPort.substr(hostPort.rfind(':') + 1).c_str());
    }
  }
  if (!refusal.empty()) {
    WriteAll(fd, Answer(refusal));
    return finish();
  }
  if (!required.empty() && authorization != required) {
    WriteAll(fd, Answer("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
    return finish();
  }
  upstream = port > 0 ? Dial(port) : -1;
  if (upstream < 0) {
    WriteAll(fd, Answer("502 Bad Gateway"));
    return finish();
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return finish();
    open_.push_back(upstream);
  }
  bool ok = method == "CONNECT" ? WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")
                                : WriteAll(upstream, method + " " + path + " " + version + "\r\n" + forwardedHeaders + "\r\n");
  if (ok && WriteAll(upstream, rest)) Relay(fd, upstream);
  finish();
}

}  // namespace morlo::testing
