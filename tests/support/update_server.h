#pragma once
// An update server stand-in over HTTPS on 127.0.0.1 (certificate from the
// per-run test CA): answers GET requests from a table of paths, and can hang
// up without an answer or cut a body short. Requests are served one at a
// time, in order, and recorded.

#include <map>
#include <mutex>
#include <string>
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

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string BaseURL() const;  // "https://127.0.0.1:<port>"
  int Port() const { return port_; }
  // Unknown paths answer 404 with a small HTML page.
  void Set(const std::string& path, UpdateAnswer answer);
  // How often the path was asked for.
  size_t Count(const std::string& path) const;

 private:
  void Serve();
  void ServeOne(boost::asio::ip::tcp::socket& socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::map<std::string, UpdateAnswer> answers_;
  std::vector<std::string> requests_;
  std::thread task_;
};

}  // namespace morlo::testing
