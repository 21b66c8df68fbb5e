#pragma once
// An HTTP proxy stand-in on 127.0.0.1: CONNECT tunnels, and http requests in
// absolute form, to the other stand-ins. Names that resolve nowhere
// (api.morlo.test, idp.morlo.test, tools.morlo.test) are mapped here to
// loopback ports, so a request that reaches a stand-in by such a name went
// through the proxy. Each request line and its Proxy-Authorization are recorded.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morlo::testing {

struct ProxiedRequest {
  std::string line;           // "CONNECT api.morlo.test:443 HTTP/1.1"
  std::string authorization;  // the Proxy-Authorization header, empty when absent
};

class ProxyStandin {
 public:
  ProxyStandin();
  ~ProxyStandin();
  ProxyStandin(const ProxyStandin&) = delete;
  ProxyStandin& operator=(const ProxyStandin&) = delete;

  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"

  // Connections to `name`, whatever the port asked for, go to 127.0.0.1:port.
  // Other names are answered "502 Bad Gateway"; 127.0.0.1 itself is reached.
  void Map(const std::string& name, int port);
  // Requests without exactly this Proxy-Authorization are answered 407.
  void RequireAuthorization(const std::string& value);
  // Every request is answered with this status ("403 Forbidden") and closed.
  void Refuse(const std::string& status);

  std::vector<ProxiedRequest> Requests() const;

 private:
  void Accept();
  void Serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, int> routes_;
  std::string required_;
  std::string refusal_;
  std::vector<ProxiedRequest> requests_;
  std::vector<int> open_;  // sockets to wake when stopping
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace morlo::testing
