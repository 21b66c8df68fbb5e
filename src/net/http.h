#pragma once
// A small HTTP/1.1 client on Boost.Beast: GET and form POST, Basic
// authentication, redirects followed, TLS with SNI and host-name checking
// against the system's roots plus SSL_CERT_FILE / SSL_CERT_DIR of the run's
// Environment. A run makes one client and hands it to whatever needs it;
// connecting is bounded (Timeouts), the requests themselves are not.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "net/form.h"
#include "net/url.h"

namespace morlo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

// Takes the answer's body piece by piece: called once with an empty piece
// when the status and headers are in, then for each piece received. An error
// it returns stops the transfer.
using BodySink = std::function<Result<>(const Response& head, std::string_view piece)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  bool followRedirects = true;
  // Most bytes of body accepted in an answer (0: no bound); a longer body is
  // an error rather than a memory hog.
  uint64_t bodyLimit = 0;
  // When set, the final answer's body goes here instead of Response::body
  // (redirects are followed first).
  BodySink sink = nullptr;
};

// "Not Found" for 404: the reason phrase HTTP gives a status; empty for a
// status it gives none.
std::string StandardReason(int status);

struct Response {
  int status = 0;
  Headers headers;
  std::string body;

  // First value of a header, names compared without regard to case.
  std::string Header(std::string_view name) const;
  bool OK() const { return status >= 200 && status < 300; }
  // "404 Not Found", as Go's Response.Status reads.
  std::string Status() const;
};

// How long connecting may take, step by step, as Go's default transport
// bounds it; the request itself has no bound.
struct Timeouts {
  std::chrono::milliseconds dial{std::chrono::seconds(30)};
  // The proxy's answer to CONNECT.
  std::chrono::milliseconds proxyAnswer{std::chrono::minutes(1)};
  std::chrono::milliseconds tlsHandshake{std::chrono::seconds(10)};
};

struct BasicAuth {
  std::string username;
  std::string password;
};

class Client {
 public:
  // Cheap: the libraries, the TLS context and the trusted roots are set up
  // by the first request, so a run that sends none pays nothing. Proxies
  // are chosen by the rule of net/proxy.h from env's variables.
  explicit Client(Environment env, Timeouts timeouts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and follows up to 10 redirects; any status is an answer.
  Result<Response> Do(Request request);
  // `bodyLimit` as in Request: answers longer than that fail with
  // "body limit exceeded".
  Result<Response> Get(const std::string& url, uint64_t bodyLimit = 0);
  Result<Response> PostForm(const std::string& url, const Values& form,
                            const std::optional<BasicAuth>& auth = std::nullopt, uint64_t bodyLimit = 0);

 private:
  struct State;
  State& state();

  Environment env_;
  Timeouts timeouts_;
  std::unique_ptr<State> state_;
};

}  // namespace morlo::http
