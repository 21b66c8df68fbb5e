// The login's loopback server against connections that never deliver a
// request: they may not lock out the browser, nor stay open for ever.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/callback.h"
#include "net/http_server.h"
#include "net/http.h"
#include "testing/test_ca.h"

namespace morlo::auth {
namespace {

using namespace std::chrono_literals;

// A raw TCP connection to the server, sending whatever the test wants.
class Peer {
 public:
  explicit Peer(int port, const std::string& sent = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Guards the test against hanging; not a measure of anything.
    timeval guard{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected_ && !sent.empty()) connected_ = ::send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) > 0;
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Connected() const { return connected_; }
  // True once the server has closed the connection without answering.
  // False for an answer, or when the guard ran out.
  bool ClosedByServer() {
    char buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

const std::string kHalfRequest = "POST /callback HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n{";

TEST(CallbackServer, IdleConnectionsBeyondTheCapDoNotLockOutTheBrowser) {
  Handover<CallbackEvent> handover;
  // Time enough that only making room can close an idle connection here.
  HttpServer server(std::move(*Listener::Listen("127.0.0.1", 0)), callbackHandler(ImplicitFlow, handover), nullptr,
                    {.maxConnections = 4, .requestTimeout = 1h});
  ASSERT_TRUE(server.Start());

  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<Peer>(server.Port(), i % 2 ? kHalfRequest : ""));
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }

  std::string url = "http://localhost:" + std::to_string(server.Port()) + "/callback";
  auto post = std::async(std::launch::async, [&] {
    return http::Client(Environment::Process()).Do({"POST", url, {}, R"({"access_token":"a","id_token":"i"})", true});
  });
  auto event = handover.Receive(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(event) << "the callback was not handed over";
  auto* answer = std::get_if<keycloakImplicitResponse>(&*event);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Token, "a");
  auto answered = post.get();
  ASSERT_TRUE(answered) << answered.error().What();
  EXPECT_EQ(answered->status, 200);

  // Accepted in order, the oldest idle connections made room, one for each
  // later connection; the newest still hold their slots.
  size_t madeRoom = idle.size() + 1 - 4;
  for (size_t i = 0; i < madeRoom; ++i) EXPECT_TRUE(idle[i]->ClosedByServer()) << i;
  ASSERT_TRUE(server.Shutdown());
  for (size_t i = madeRoom; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->ClosedByServer()) << i;
}

TEST(CallbackServer, ConnectionsThatDeliverNoRequestInTimeAreClosed) {
  Handover<CallbackEvent> handover;
  ServerLimits limits{.maxConnections = 16, .requestTimeout = 50ms};
  HttpServer plain(std::move(*Listener::Listen("127.0.0.1", 0)), callbackHandler(ImplicitFlow, handover), nullptr,
                   limits);
  HttpServer tls(std::move(*Listener::Listen("127.0.0.1", 0)), callbackHandler(ImplicitFlow, handover),
                 &morlo::testing::TestServerTLS(), limits);
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(tls.Start());
  struct Case {
    const char* name;
    int port;
    std::string sent;
  };
  const Case cases[] = {
      {"silent", plain.Port(), ""},
      {"request cut short", plain.Port(), kHalfRequest},
      {"headers never ending", plain.Port(), "GET /callback HTTP/1.1\r\nHost: localhost\r\n"},
      {"no TLS handshake", tls.Port(), ""},
      {"TLS handshake cut short", tls.Port(), std::string("\x16\x03\x01\x02\x00", 5)},
  };
  std::vector<std::unique_ptr<Peer>> peers;
  for (const auto& c : cases) peers.push_back(std::make_unique<Peer>(c.port, c.sent));
  for (size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(peers[i]->Connected()) << cases[i].name;
    EXPECT_TRUE(peers[i]->ClosedByServer()) << cases[i].name;
  }
}

TEST(CallbackServer, AFailingHandlerEndsItsConnectionOnly) {
  HttpServer server(std::move(*Listener::Listen("127.0.0.1", 0)), [](const ServerRequest& req) {
    if (req.Path() == "/throw") throw std::runtime_error("handler failed");
    ServerResponse res;
    // Beast refuses to send a header this long, by throwing.
    if (req.Path() == "/long-header") res.headers = {{"X-Long", std::string(70000, 'x')}};
    return res;
  });
  ASSERT_TRUE(server.Start());
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  for (const char* path : {"/throw", "/long-header"}) {
    auto failed = http::Client(Environment::Process()).Get(base + path);
    EXPECT_FALSE(failed) << path;
  }
  auto ok = http::Client(Environment::Process()).Get(base + "/");
  ASSERT_TRUE(ok) << ok.error().What();
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(server.Shutdown());
  EXPECT_FALSE(server.Wait());
}

}  // namespace
}  // namespace morlo::auth
