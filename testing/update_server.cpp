#include "testing/update_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <type_traits>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "base/crypto.h"
#include "platform/files.h"
#include "testing/test_ca.h"
#include "updater/updater.h"

namespace morlo::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string TrustedSigningKey(int n) {
  auto pem = ReadFile(std::string(UPDATE_TEST_KEYS_DIR) + (n == 1 ? "/first.key" : "/second.key"));
  EXPECT_TRUE(pem) << pem.error().What();
  return pem ? *pem : "";
}

std::string NewSigningKey() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_TRUE(key && bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string SignedStatement(const StatementOf& s, const std::string& keyPem) {
  Bio in(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
  PKey key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  EXPECT_TRUE(key) << "not a PEM secret key";
  if (!key) return "";
  // The key's ID, as the release names it: from the DER of its public half.
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key.get(), &der);
  std::string id = HexEncode(Sha256(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)))).substr(0, 16);
  OPENSSL_free(der);
  std::string text = "morloctl build statement 1\nname " + s.name + "\nversion " + s.version + "\nos " +
                     (s.os.empty() ? updater::varToVal("OS", "") : s.os) + "\narch " +
                     (s.arch.empty() ? updater::varToVal("ARCH", "") : s.arch) + "\nsha256 " +
                     (s.sha256.empty() ? HexEncode(Sha256(s.build)) : s.sha256) + "\nkey " + id + "\n";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 64;
  std::string signature(n, '\0');
  EXPECT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &n,
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1);
  return text + "signature " + Base64URLEncode(signature.substr(0, n)) + "\n";
}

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
