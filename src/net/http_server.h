#pragma once
// A small HTTP/1.1 server for one listener: each connection is served on its
// own thread and closed after one request. Shutdown is graceful: it closes
// the listener and idle connections, then waits for requests in progress.
// Plain HTTP for the login callback; TLS for the test identity provider.
//
// Anyone on the machine can connect, so what one connection may hold is
// bounded: a few connections are served at once, each has a fixed time to
// deliver its request, and nothing a peer does ends the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "net/http.h"

namespace boost::asio::ssl {
class context;
}

namespace morlo::auth {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  http::Headers headers;
  std::string body;

  std::string Header(std::string_view name) const;
  std::string Path() const;
  std::string RawQuery() const;
};

struct ServerResponse {
  int status = 200;
  http::Headers headers;
  std::string body;
  // Runs after the answer has been sent, while the request still counts as
  // in progress.
  std::function<void()> after;
};

using Handler = std::function<ServerResponse(const ServerRequest&)>;

// The request a connection that received `bytes` and then ended would
// serve; nothing when they hold no complete request.
std::optional<ServerRequest> ParseRequest(std::string_view bytes);

// A listening TCP socket on an IPv4 address.
class Listener {
 public:
  ~Listener();
  // Listens on address:port (port 0: any free port), reusing the address so
  // that a port freed a moment ago can be taken again at once.
  static Result<std::unique_ptr<Listener>> Listen(const std::string& address, int port);
  int Port() const;
  std::string Addr() const;  // "127.0.0.1:31007"

 private:
  friend class HttpServer;
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ServerLimits {
  // Connections served at once. Further ones wait in the listen backlog;
  // while every slot is held by a connection that has not yet delivered its
  // request, the oldest such connection is closed to make room, so that idle
  // connections cannot lock out the browser.
  size_t maxConnections = 16;
  // Time from accepting a connection until its whole request (TLS handshake
  // included) has arrived; then the connection is closed.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
};

class HttpServer {
 public:
  // `tls`, when given, must outlive the server.
  HttpServer(std::unique_ptr<Listener> listener, Handler handler, boost::asio::ssl::context* tls = nullptr,
             ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts the server task. `onServeFailure` runs on that task when serving
  // ends for a reason other than Shutdown. Fails when the task cannot start.
  Result<> Start(std::function<void(const Error&)> onServeFailure = {});
  // Graceful stop; waits without time limit for requests in progress.
  Result<> Shutdown();
  // Waits until the server task has ended; its own failure, if any.
  std::optional<Error> Wait();

  int Port() const { return port_; }

 private:
  struct Connection;
  void Serve(const std::function<void(const Error&)>& onServeFailure);
  void Accept();
  void ServeConnection(Connection* conn);
  void Watch();
  // With mu_ held.
  void Reap();
  size_t Open() const;
  static void Close(Connection& conn);

  std::unique_ptr<Listener> listener_;
  Handler handler_;
  boost::asio::ssl::context* tls_;
  ServerLimits limits_;
  int port_;
  std::thread task_;
  std::thread watcher_;  // closes connections whose time is up
  std::optional<Error> failure_;

  std::mutex mu_;
  std::condition_variable changed_;  // a connection came or ended, or stopping began
  bool stopping_ = false;
  std::list<std::unique_ptr<Connection>> connections_;  // in the order accepted
};

}  // namespace morlo::auth
