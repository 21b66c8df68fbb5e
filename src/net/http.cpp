#include "net/http.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "net/address.h"
#include "base/crypto.h"
#include "net/proxy.h"
#include "net/resolver.h"
#include "base/strings.h"
#include "net/trust.h"
#include "base/utf8.h"

namespace morlo::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::string StandardReason(int status) {
  auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return reason == "<unknown-status>" ? "" : std::string(reason);
}

std::string Response::Status() const {
  std::string reason = StandardReason(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// ---- client ----

struct Client::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
};

namespace {

void LoadTrustedRoots(ssl::context& tls, const Environment& env) {
  // The context takes the store over; roots are read as handshakes ask for them.
  if (auto store = morlo::tls::NewTrustStore(env)) SSL_CTX_set_cert_store(tls.native_handle(), store.release());
  X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(tls.native_handle()), morlo::tls::HostCheckFlags());
  tls.set_verify_mode(ssl::verify_peer);
}

std::string Describe(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    std::string reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))
                             ? ERR_reason_error_string(static_cast<unsigned long>(ec.value()))
                             : ec.message();
    return "tls: " + reason;
  }
  return ToLower(ec.message());
}

template <class Stream>
Result<Response> Exchange(Stream& stream, beast::http::request<beast::http::string_body>& req) {
  boost::system::error_code ec;
  beast::http::write(stream, req, ec);
  if (ec) return Fail("write: " + Describe(ec));
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  beast::http::read(stream, buffer, parser, ec);
  if (ec) return Fail("read: " + Describe(ec));
  auto res = parser.release();
  Response out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(res.body());
  return out;
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Exchange for requests that bound the body or take it through a sink: the
// head is read first, then the body in pieces.
template <class Stream>
Result<Response> ExchangeStreaming(Stream& stream, beast::http::request<beast::http::string_body>& req,
                                   const Request& request) {
  boost::system::error_code ec;
  beast::http::write(stream, req, ec);
  if (ec) return Fail("write: " + Describe(ec));
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::buffer_body> parser;
  parser.body_limit(request.bodyLimit ? request.bodyLimit : std::numeric_limits<std::uint64_t>::max());
  beast::http::read_header(stream, buffer, parser, ec);
  if (ec) return Fail("read: " + Describe(ec));
  Response out;
  out.status = static_cast<int>(parser.get().result_int());
  for (const auto& field : parser.get()) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // A redirect that will be followed has no body worth reading.
  bool sinking = request.sink && !(request.followRedirects && IsRedirect(out.status) && !out.Header("Location").empty());
  if (sinking) {
    if (auto r = request.sink(out, {}); !r) return Fail(r.error());
  }
  char piece[64 * 1024];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    beast::http::read(stream, buffer, parser, ec);
    if (ec == beast::http::error::need_buffer) ec = {};
    // What arrived before a failure is handed over too.
    std::string_view got(piece, sizeof piece - parser.get().body().size);
    if (!sinking) {
      out.body.append(got);
    } else if (!got.empty()) {
      if (auto r = request.sink(out, got); !r) return Fail(r.error());
    }
    if (ec) return Fail("read: " + Describe(ec));
  }
  return out;
}

std::string Capitalised(std::string method) {
  for (size_t i = 1; i < method.size(); ++i) method[i] = static_cast<char>(std::tolower(method[i]));
  return method;
}

// The Location of a redirect resolved against the URL that answered it.
std::string ResolveLocation(const URL& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return base.scheme + ":" + location;
  std::string prefix = base.scheme + "://" + base.host;
  if (!location.empty() && location.front() == '/') return prefix + location;
  std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return prefix + dir + location;
}

}  // namespace

Client::Client(Environment env, Timeouts timeouts) : env_(std::move(env)), timeouts_(timeouts) {}
Client::~Client() = default;

Client::State& Client::state() {
  if (!state_) {
    state_ = std::make_unique<State>();
    LoadTrustedRoots(state_->tls, env_);
  }
  return *state_;
}

namespace {

// Runs the io_context until the operation started by `start` is done, or
// until `limit` has passed (then the stream's timer ends it with
// beast::error::timeout).
template <class Start>
boost::system::error_code Bounded(asio::io_context& io, beast::tcp_stream& stream,
                                  std::chrono::milliseconds limit, Start start) {
  boost::system::error_code result = asio::error::would_block;
  stream.expires_after(limit);
  start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
  io.restart();
  io.run();
  stream.expires_never();
  return result;
}

// A duration as the errors say it: "30s", "1m0s", "250ms", as Go prints one.
std::string Shown(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000) return std::to_string(ms) + "ms";
  auto s = ms / 1000;
  return s >= 60 ? std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s" : std::to_string(s) + "s";
}

// A TCP connection to host:port, each address of the name tried in turn
// within the dial's bound; failures worded as Go's dialer words them.
Result<> Dial(asio::io_context& io, beast::tcp_stream& stream, const std::string& host, const std::string& port,
              std::chrono::milliseconds limit) {
  auto addresses = net::LookupHost(host);
  if (!addresses) return Fail("dial tcp: ", addresses.error());
  unsigned long number = 0;
  auto [end, bad] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (bad != std::errc() || end != port.data() + port.size() || number > 65535) {
    return Fail("dial tcp: address " + host + ":" + port + ": invalid port");
  }
  std::vector<tcp::endpoint> endpoints;
  for (const std::string& ip : *addresses) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(ip, ec);
    if (!ec) endpoints.emplace_back(address, static_cast<unsigned short>(number));
  }
  // One address after the other within the one bound, as Go's dialer goes.
  const std::string dialing = "dial tcp " + host + ":" + port + ": ";
  auto deadline = std::chrono::steady_clock::now() + limit;
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(dialing + "i/o timeout");
    boost::system::error_code ignored;
    stream.socket().close(ignored);
    // Opened here, so that a socket the process cannot have says so.
    if (stream.socket().open(endpoint.protocol(), ec)) return Fail(dialing + "socket: " + Describe(ec));
    ec = Bounded(io, stream, left, [&](auto done) { stream.async_connect(endpoint, done); });
    if (!ec) return {};
    if (ec == beast::error::timeout) return Fail(dialing + "i/o timeout");
  }
  return Fail(dialing + "connect: " + Describe(ec));
}

// Asks the proxy on `stream` for a tunnel to hostPort, waiting for its answer
// as long as `limit`. A refusal is the text of the proxy's status line after
// the code, as Go reports it.
Result<> Tunnel(asio::io_context& io, beast::tcp_stream& stream, const std::string& hostPort, const Proxy& via,
                std::chrono::milliseconds limit) {
  const std::string authorization = via.Authorization();
  beast::http::request<beast::http::empty_body> req(beast::http::verb::connect, hostPort, 11);
  req.set(beast::http::field::host, hostPort);
  req.set(beast::http::field::user_agent, "morloctl");
  if (!authorization.empty()) req.set(beast::http::field::proxy_authorization, authorization);
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::empty_body> parser;
  // An answer to CONNECT has no body to wait for, whatever its headers say.
  parser.skip(true);
  // One bound for the request and the answer: a proxy that reads slowly or
  // answers a byte at a time is waited for no longer than a silent one.
  std::string step = "write: ";
  auto ec = Bounded(io, stream, limit, [&](auto done) {
    beast::http::async_write(stream, req, [&, done](boost::system::error_code wrote, size_t) {
      if (wrote) return done(wrote);
      step = "read: ";
      beast::http::async_read_header(stream, buffer, parser, done);
    });
  });
  if (ec == beast::error::timeout) return Fail(via.NoTunnel(hostPort, Shown(limit)));
  if (ec) return Fail(via.DialFailed(step + Describe(ec)));
  int status = static_cast<int>(parser.get().result_int());
  if (status == 200) return {};
  // What the proxy says may echo what it was sent.
  std::optional<std::string> reason = via.Scrubbed(std::string(parser.get().reason()));
  if (!reason) reason = StandardReason(status);
  return Fail(via.Refused(hostPort, status, EscapeControls(*reason)));
}

Result<Response> RoundTrip(asio::io_context& io, ssl::context& tls, const URL& u, const Request& request,
                           const ProxySettings& proxies, const Timeouts& timeouts, const Environment& env) {
  if (u.scheme != "http" && u.scheme != "https") return Fail("unsupported protocol scheme " + Quote(u.scheme));
  std::string host = u.Hostname();
  if (host.empty()) return Fail("no Host in request URL");
  if (auto checked = net::CheckURLAddress(u); !checked) return Fail(checked.error());
  std::string port = u.Port().empty() ? (u.scheme == "https" ? "443" : "80") : u.Port();

  // Each hop asks the rule afresh: a redirect may leave the proxy's reach.
  std::string why;
  auto proxy = proxies.For(u, &why);
  if (!proxy) return Fail(proxy.error());
  env.Debug([&] {
    return request.method + " " + Redacted(request.url) +
           (*proxy ? ": through proxy " + (*proxy)->Redacted() + " (" + why + ")" : ": direct (" + why + ")");
  });
  beast::tcp_stream socket(io);
  if (!*proxy) {
    if (auto dialed = Dial(io, socket, host, port, timeouts.dial); !dialed) return Fail(dialed.error());
  } else {
    const Proxy& via = **proxy;
    std::string address = via.Address();
    size_t colon = address.rfind(':');
    std::string proxyHost = via.url.Hostname();
    if (auto dialed = Dial(io, socket, proxyHost, address.substr(colon + 1), timeouts.dial); !dialed) {
      return Fail(via.DialFailed(dialed.error().What()));
    }
    if (u.scheme == "https") {
      std::string hostPort = u.Port().empty() ? u.host + ":443" : u.host;
      if (auto tunnel = Tunnel(io, socket, hostPort, via, timeouts.proxyAnswer); !tunnel) return Fail(tunnel.error());
    }
  }
  bool absoluteForm = *proxy && u.scheme == "http";

  beast::http::request<beast::http::string_body> req;
  req.method_string(request.method);
  req.target(absoluteForm ? u.scheme + "://" + u.host + u.RequestTarget() : u.RequestTarget());
  if (absoluteForm && !(*proxy)->Authorization().empty()) {
    req.set(beast::http::field::proxy_authorization, (*proxy)->Authorization());
  }
  req.version(11);
  req.set(beast::http::field::host, u.host);
  req.set(beast::http::field::user_agent, "morloctl");
  req.set(beast::http::field::connection, "close");
  for (const auto& [k, v] : request.headers) req.set(k, v);
  req.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") req.prepare_payload();

  bool streaming = request.sink || request.bodyLimit;
  if (u.scheme == "http") return streaming ? ExchangeStreaming(socket, req, request) : Exchange(socket, req);

  ssl::stream<beast::tcp_stream> stream(std::move(socket), tls);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (net::IsIPAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  auto ec = Bounded(io, beast::get_lowest_layer(stream), timeouts.tlsHandshake,
                    [&](auto done) { stream.async_handshake(ssl::stream_base::client, done); });
  if (ec == beast::error::timeout) return Fail("net/http: TLS handshake timeout");
  if (ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) return Fail("tls: failed to verify certificate: " + std::string(X509_verify_cert_error_string(verify)));
    return Fail("tls handshake: " + Describe(ec));
  }
  auto res = streaming ? ExchangeStreaming(stream, req, request) : Exchange(stream, req);
  // Say goodbye without waiting for the peer's reply: a peer that never
  // answers must not hold the request up.
  SSL_shutdown(ssl);
  return res;
}

// Scheme and host with port: where credentials were meant to go.
std::string Origin(const URL& u) { return u.scheme + "://" + u.host; }

}  // namespace

Result<Response> Client::Do(Request request) {
  auto first = ParseURL(request.url);
  if (!first) return Fail(first.error());
  const std::string origin = Origin(*first);
  const ProxySettings proxies = ProxySettings::FromEnvironment(env_);
  for (int redirects = 0;; ++redirects) {
    auto u = ParseURL(request.url);
    if (!u) return Fail(u.error());
    Result<Response> res;
    // Beast and Asio report some failures by throwing (a header field over
    // 64 KiB, memory running out): they end as an error like any other.
    try {
      auto start = std::chrono::steady_clock::now();
      res = RoundTrip(state().io, state().tls, *u, request, proxies, timeouts_, env_);
      env_.Debug([&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return request.method + " " + Redacted(request.url) + ": " + (res ? res->Status() : "failed") + " in " +
               std::to_string(ms.count()) + " ms";
      });
    } catch (const std::exception& e) {
      res = Fail(std::string(e.what()));
    } catch (...) {
      res = Fail("unexpected failure");
    }
    if (!res) return Fail(Error(Capitalised(request.method) + " " + Quote(Redacted(request.url)) + ": " + res.error().What()));
    int s = res->status;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    std::string location = res->Header("Location");
    if (!redirect || location.empty() || !request.followRedirects) return res;
    if (redirects == 10) return Fail(Capitalised(request.method) + " " + Quote(Redacted(request.url)) + ": stopped after 10 redirects");
    std::string next = ResolveLocation(*u, location);
    std::string failed = Capitalised(request.method) + " " + Quote(Redacted(request.url)) + ": ";
    if (s != 307 && s != 308 && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) { return EqualFold(h.first, "Content-Type"); });
    }
    auto nu = ParseURL(next);
    if (!nu) return Fail(nu.error());
    // Nothing that was sent over TLS goes out again in clear.
    if (u->scheme == "https" && nu->scheme == "http") {
      return Fail(failed + "refusing to follow a redirect from https to http: " + Quote(Redacted(next)));
    }
    if (Origin(*nu) != origin) {
      // Credentials stay with the scheme and host they were meant for; the
      // forms we post carry them too, so a body is never re-sent elsewhere.
      if (!request.body.empty()) {
        return Fail(failed + "refusing to send the request body to another host on redirect: " + Quote(Redacted(next)));
      }
      std::erase_if(request.headers, [](const auto& h) { return EqualFold(h.first, "Authorization"); });
    }
    request.url = next;
  }
}

Result<Response> Client::Get(const std::string& url, uint64_t bodyLimit) {
  return Do(Request{"GET", url, {}, {}, true, bodyLimit});
}

Result<Response> Client::PostForm(const std::string& url, const Values& form, const std::optional<BasicAuth>& auth,
                                  uint64_t bodyLimit) {
  Request req{"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, EncodeForm(form), true, bodyLimit};
  if (auth) req.headers.emplace_back("Authorization", "Basic " + Base64Encode(auth->username + ":" + auth->password));
  return Do(std::move(req));
}

}  // namespace morlo::http
