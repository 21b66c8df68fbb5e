#include "net/http_server.h"

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/strings.h"
#include "platform/net.h"

namespace morlo::auth {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::string ServerRequest::Path() const { return target.substr(0, target.find('?')); }

std::string ServerRequest::RawQuery() const {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

struct Listener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& address, int port) {
  auto impl = std::make_unique<Impl>();
  std::string where = address + ":" + std::to_string(port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return Fail("listen tcp " + where + ": " + ToLower(ec.message()));
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto fail = [&](const char* op) { return Fail("listen tcp " + where + ": " + op + ": " + ToLower(ec.message())); };
  if (impl->acceptor.open(endpoint.protocol(), ec)) return fail("socket");
  if (int e = ClaimPort(impl->acceptor.native_handle()); e != 0) {
    ec.assign(e, boost::system::system_category());
    return fail("setsockopt");
  }
  if (impl->acceptor.bind(endpoint, ec)) return fail("bind");
  if (impl->acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

int Listener::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Listener::Addr() const {
  auto ep = impl_->acceptor.local_endpoint();
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

struct HttpServer::Connection {
  tcp::socket socket;
  std::chrono::steady_clock::time_point deadline;  // for the whole request
  bool busy = false;    // a request is being handled
  bool closed = false;  // shut down by the server: timed out, made room, or stopping
  bool done = false;    // its thread has finished with it
  std::thread thread;
  explicit Connection(asio::io_context& io) : socket(io) {}
};

HttpServer::HttpServer(std::unique_ptr<Listener> listener, Handler handler, asio::ssl::context* tls,
                       ServerLimits limits)
    : listener_(std::move(listener)),
      handler_(std::move(handler)),
      tls_(tls),
      limits_(limits),
      port_(listener_->Port()) {
  if (limits_.maxConnections == 0) limits_.maxConnections = 1;
}

HttpServer::~HttpServer() {
  (void)Shutdown();
  Wait();
}

Result<> HttpServer::Start(std::function<void(const Error&)> onServeFailure) {
  try {
    watcher_ = std::thread([this] { Watch(); });
    task_ = std::thread([this, f = std::move(onServeFailure)] { Serve(f); });
  } catch (const std::exception& e) {
    return Fail("start http server: " + ToLower(e.what()));
  }
  return {};
}

void HttpServer::Serve(const std::function<void(const Error&)>& onServeFailure) {
  // Nothing that goes wrong here may end the process: it ends serving.
  std::string what;
  try {
    Accept();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  {
    std::lock_guard lock(mu_);
    if (!what.empty() && !stopping_) failure_ = Error("serve http on port " + std::to_string(port_) + ": " + what);
  }
  if (!failure_ || !onServeFailure) return;
  try {
    onServeFailure(*failure_);
  } catch (...) {
  }
}

void HttpServer::Accept() {
  auto& io = listener_->impl_->io;
  auto& acceptor = listener_->impl_->acceptor;
  for (;;) {
    auto conn = std::make_unique<Connection>(io);
    boost::system::error_code ec;
    acceptor.accept(conn->socket, ec);
    std::unique_lock lock(mu_);
    if (stopping_) return;
    if (ec) {
      if (ec == asio::error::interrupted || ec == asio::error::connection_aborted) continue;
      failure_ = Error("accept tcp " + listener_->Addr() + ": " + ToLower(ec.message()));
      return;
    }
    Reap();
    while (Open() >= limits_.maxConnections) {
      // Every slot is taken: the oldest connection still waiting for its
      // request makes room, unless one is already on its way out.
      bool leaving = std::any_of(connections_.begin(), connections_.end(),
                                 [](const auto& c) { return c->closed && !c->done; });
      if (!leaving) {
        auto idle = std::find_if(connections_.begin(), connections_.end(),
                                 [](const auto& c) { return !c->busy && !c->done; });
        if (idle != connections_.end()) Close(**idle);
      }
      changed_.wait(lock);
      if (stopping_) return;
      Reap();
    }
    conn->deadline = std::chrono::steady_clock::now() + limits_.requestTimeout;
    Connection* c = conn.get();
    connections_.push_back(std::move(conn));
    try {
      c->thread = std::thread([this, c] { ServeConnection(c); });
    } catch (...) {
      // No thread to serve it: this connection is dropped, serving goes on.
      Close(*c);
      c->socket.close(ec);
      c->done = true;
    }
    changed_.notify_all();
  }
}

// Closes connections whose request has not arrived in time.
void HttpServer::Watch() {
  try {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (auto& c : connections_) {
        if (c->busy || c->done || c->closed) continue;
        if (c->deadline <= now) {
          Close(*c);
        } else {
          next = std::min(next, c->deadline);
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) {
        changed_.wait(lock);
      } else {
        changed_.wait_until(lock, next);
      }
    }
  } catch (...) {
    // Without the watch, connections are still closed at shutdown.
  }
}

void HttpServer::Reap() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->done) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t HttpServer::Open() const {
  return std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->done; });
}

// Wakes the connection's thread from a blocking read; its thread closes it.
void HttpServer::Close(Connection& conn) {
  if (conn.done || conn.closed) return;
  ShutdownSocket(conn.socket.native_handle());
  conn.closed = true;
}

namespace {

template <class Stream>
bool ReadRequest(Stream& stream, ServerRequest& out) {
  beast::flat_buffer buffer;
  beast::http::request_parser<beast::http::string_body> parser;
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  beast::http::read(stream, buffer, parser, ec);
  if (ec) return false;
  auto req = parser.release();
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& f : req) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(req.body());
  return true;
}

template <class Stream>
void WriteResponse(Stream& stream, const ServerResponse& response) {
  beast::http::response<beast::http::string_body> res;
  res.result(static_cast<unsigned>(response.status));
  res.version(11);
  for (const auto& [k, v] : response.headers) res.set(k, v);
  res.set(beast::http::field::connection, "close");
  res.body() = response.body;
  res.prepare_payload();
  boost::system::error_code ec;
  beast::http::write(stream, res, ec);
}

}  // namespace

void HttpServer::ServeConnection(Connection* conn) {
  auto serve = [&](auto& stream) {
    ServerRequest req;
    if (!ReadRequest(stream, req)) return;
    {
      std::lock_guard lock(mu_);
      if (stopping_ || conn->closed) return;  // its time ran out meanwhile
      conn->busy = true;
    }
    ServerResponse res = handler_(req);
    WriteResponse(stream, res);
    if (res.after) res.after();
  };
  try {
    if (tls_) {
      asio::ssl::stream<tcp::socket&> stream(conn->socket, *tls_);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        serve(stream);
        SSL_shutdown(stream.native_handle());  // no wait for the client's reply
      }
    } else {
      serve(conn->socket);
    }
  } catch (...) {
    // A failure while serving one connection ends that connection only.
  }
  std::lock_guard lock(mu_);
  boost::system::error_code ec;
  conn->socket.shutdown(tcp::socket::shutdown_both, ec);
  conn->socket.close(ec);
  conn->done = true;
  changed_.notify_all();
}

Result<> HttpServer::Shutdown() {
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    stopping_ = true;
    // Wakes the blocking accept; the server task then sees stopping_.
    if (kOnlyCloseWakesAccept) {
      boost::system::error_code ec;
      listener_->impl_->acceptor.close(ec);
    } else {
      ShutdownSocket(listener_->impl_->acceptor.native_handle());
    }
    for (auto& c : connections_) {
      if (!c->busy) Close(*c);
    }
    changed_.notify_all();
  }
  if (task_.joinable()) task_.join();
  if (watcher_.joinable()) watcher_.join();
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  for (auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();
  }
  boost::system::error_code ec;
  listener_->impl_->acceptor.close(ec);
  return {};
}

std::optional<Error> HttpServer::Wait() {
  if (task_.joinable()) task_.join();
  return failure_;
}

namespace {

// Bytes already received, read the way a connection reads its socket.
class BytesStream {
 public:
  explicit BytesStream(std::string_view bytes) : rest_(bytes) {}
  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (rest_.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    size_t n = asio::buffer_copy(buffers, asio::buffer(rest_.data(), rest_.size()));
    rest_.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    return read_some(buffers, ec);
  }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<ServerRequest> ParseRequest(std::string_view bytes) {
  BytesStream stream(bytes);
  ServerRequest req;
  if (!ReadRequest(stream, req)) return std::nullopt;
  return req;
}

}  // namespace morlo::auth
