#include "testing/update_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <type_traits>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/files.h"
#include "testing/test_ca.h"

namespace morlo::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

UpdateServer::UpdateServer(UpdateServerOptions options) : tls_(options.tls), acceptor_(io_) {
  if (tls_) TestServerTLS();
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ADD_FAILURE() << "update server: " << ec.message();
    return;
  }
  port_ = acceptor_.local_endpoint().port();
  task_ = std::thread([this] { Serve(); });
}

UpdateServer::~UpdateServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Wakes the blocking accept.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  if (task_.joinable()) task_.join();
}

std::string UpdateServer::BaseURL() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void UpdateServer::Set(const std::string& path, UpdateAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

void UpdateServer::ServeDirectory(const std::string& dir) {
  std::lock_guard lock(mu_);
  directory_ = dir;
}

size_t UpdateServer::Count(const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), path));
}

std::vector<std::string> UpdateServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void UpdateServer::Serve() {
  for (;;) {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (!ec) ServeOne(socket);
  }
}

void UpdateServer::ServeOne(tcp::socket& socket) {
  boost::system::error_code ec;
  if (tls_) {
    asio::ssl::stream<tcp::socket&> stream(socket, TestServerTLS());
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) Answer(stream);
  } else {
    Answer(socket);
  }
  // Abrupt for the hang-up and the cut: no goodbye on the TLS layer.
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

template <class Stream>
void UpdateServer::Answer(Stream& stream) {
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> req;
  beast::http::read(stream, buffer, req, ec);
  if (ec) return;
  std::string path(req.target().substr(0, req.target().find('?')));
  UpdateAnswer answer{404, "<html><body><h1>404 Not Found</h1></body></html>\n", UpdateAnswer::kWhole, "text/html"};
  std::string directory;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
    if (auto it = answers_.find(path); it != answers_.end())
      answer = it->second;
    else
      directory = directory_;
  }
  // Only below the directory: no step up out of it.
  if (!directory.empty() && path.starts_with("/") && path.find("/../") == std::string::npos &&
      !path.ends_with("/..")) {
    if (auto data = ReadFile(directory + path)) answer = {200, std::move(*data)};
  }
  switch (answer.kind) {
    case UpdateAnswer::kHangUp:
      break;
    case UpdateAnswer::kCutShort: {
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " OK\r\nContent-Type: " + answer.contentType +
                         "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (!ec) asio::write(stream, asio::buffer(answer.body.data(), answer.body.size() / 2), ec);
      break;
    }
    case UpdateAnswer::kEndless: {
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " OK\r\nContent-Type: " + answer.contentType +
                         "\r\nConnection: close\r\n\r\n";
      asio::write(stream, asio::buffer(head), ec);
      while (!ec) asio::write(stream, asio::buffer(answer.body), ec);
      break;
    }
    case UpdateAnswer::kWhole: {
      beast::http::response<beast::http::string_body> res;
      res.result(static_cast<unsigned>(answer.status));
      res.version(11);
      res.set(beast::http::field::content_type, answer.contentType);
      res.set(beast::http::field::connection, "close");
      res.body() = std::move(answer.body);
      res.prepare_payload();
      beast::http::write(stream, res, ec);
      if constexpr (!std::is_same_v<Stream, tcp::socket>) SSL_shutdown(stream.native_handle());
      break;
    }
  }
}

}  // namespace morlo::testing
