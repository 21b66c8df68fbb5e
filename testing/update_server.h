#pragma once
// An update server stand-in over HTTPS on 127.0.0.1 (certificate from the
// per-run test CA), or over plain HTTP as apt's mirrors are reached: answers
// GET requests from a table of paths or from a directory, and can hang up
// without an answer or cut a body short. Requests are served one at a time,
// in order, and recorded.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace morlo::testing {

struct UpdateAnswer {
  enum Kind {
    kWhole,    // the answer as given
    kHangUp,   // the connection closed once the request is read
    kCutShort, // the whole length announced, half the body sent, then closed
    kEndless,  // no length announced, the body sent over and over until the client goes
  };
  int status = 200;
  std::string body;
  Kind kind = kWhole;
  std::string contentType = "application/octet-stream";
};

struct UpdateServerOptions {
  bool tls = true;
};

// What a signed statement says of a build, as the release writes it: the
// digest left empty is the one of `build`, which is not copied (a sanitizer
// build's program is hundreds of megabytes, and cases capture this).
struct StatementOf {
  std::string_view build = "";
  std::string version = "1.8.3";
  std::string name = "morloctl";
  std::string os = "", arch = "";  // empty: this build's
  std::string sha256 = "";
};
// The tests' throwaway signing keys (testing/update-keys): the two that
// builds with tests trust.
std::string TrustedSigningKey(int n = 1);
// A fresh Ed25519 secret key in PEM, which no build trusts.
std::string NewSigningKey();
// The statement's text, signed with the secret key `keyPem`.
std::string SignedStatement(const StatementOf& s, const std::string& keyPem = TrustedSigningKey());

class UpdateServer {
 public:
  explicit UpdateServer(UpdateServerOptions options = {});
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string BaseURL() const;  // "https://127.0.0.1:<port>", or "http://..." without TLS
  int Port() const { return port_; }
  // Paths not in the table answer 404 with a small HTML page.
  void Set(const std::string& path, UpdateAnswer answer);
  // Paths not in the table are then the files below dir, read as they are
  // asked for, so that a tree changed between requests is served as it is.
  void ServeDirectory(const std::string& dir);
  // How often the path was asked for.
  size_t Count(const std::string& path) const;
  // The paths asked for, in order.
  std::vector<std::string> Requests() const;

 private:
  void Serve();
  void ServeOne(boost::asio::ip::tcp::socket& socket);
  template <class Stream>
  void Answer(Stream& stream);

  const bool tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, UpdateAnswer> answers_;
  std::string directory_;
  std::vector<std::string> requests_;
  std::thread task_;
};

}  // namespace morlo::testing
