#include "base/http.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <limits>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/trust.h"

namespace morlo::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// ---- URLs ----

namespace {

Error ParseError(std::string_view raw, std::string_view reason) {
  return Error("parse " + Quote(raw) + ": " + std::string(reason));
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    size_t end = h.find(']');
    return std::string(h.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t start = 0;
  if (!h.empty() && h.front() == '[') {
    start = h.find(']');
    if (start == std::string_view::npos) return "";
  }
  size_t colon = h.find(':', start);
  return colon == std::string_view::npos ? "" : std::string(h.substr(colon + 1));
}

std::string URL::RequestTarget() const {
  std::string t = path.empty() ? "/" : path;
  if (!rawQuery.empty()) t += "?" + rawQuery;
  return t;
}

std::string URL::String() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (!opaque.empty()) {
    s += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      s += "//";
      if (!userinfo.empty()) s += userinfo + "@";
      s += host;
    }
    s += path;
  }
  if (!rawQuery.empty()) s += "?" + rawQuery;
  if (!fragment.empty()) s += "#" + fragment;
  return s;
}

Result<URL> ParseURL(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(ParseError(raw, "net/url: invalid control character in URL"));
    }
  }
  URL u;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // Scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return Fail(ParseError(raw, "missing protocol scheme"));
      u.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    if (!IsSchemeChar(c, i == 0)) break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && (rest.empty() || rest.front() != '/')) {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty()) {
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail(ParseError(raw, "first path segment in URL cannot contain colon"));
    }
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    u.host = std::string(authority);
    std::string port = u.Port();
    size_t portStart = u.host.size() - port.size();
    if (u.host.find(':', u.host.front() == '[' ? u.host.find(']') : 0) != std::string::npos) {
      for (char c : port) {
        if (c < '0' || c > '9') {
          return Fail(ParseError(raw, "invalid port " + Quote(u.host.substr(portStart - 1)) + " after host"));
        }
      }
    }
  }
  u.path = std::string(rest);
  return u;
}

std::string QueryEscape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Fail("invalid URL escape " + Quote(s.substr(i, 3)));
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string EncodeForm(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

Values ParseQuery(std::string_view query) {
  Values values;
  for (const auto& pair : Split(query, "&")) {
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(std::string_view(pair).substr(0, eq));
    auto value = QueryUnescape(eq == std::string::npos ? "" : std::string_view(pair).substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  return values;
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::string Response::Status() const {
  auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  if (reason == "<unknown-status>") return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

// ---- client ----

struct Client::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
};

namespace {

void LoadTrustedRoots(ssl::context& tls) {
  // The context takes the store over; roots are read as handshakes ask for them.
  if (auto store = morlo::tls::NewTrustStore()) SSL_CTX_set_cert_store(tls.native_handle(), store.release());
  X509_VERIFY_PARAM_set_hostflags(SSL_CTX_get0_param(tls.native_handle()), morlo::tls::HostCheckFlags());
  tls.set_verify_mode(ssl::verify_peer);
}

bool IsIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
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

Client::Client() : state_(std::make_unique<State>()) { LoadTrustedRoots(state_->tls); }
Client::~Client() = default;

namespace {

Result<Response> RoundTrip(asio::io_context& io, ssl::context& tls, const URL& u, const Request& request) {
  if (u.scheme != "http" && u.scheme != "https") return Fail("unsupported protocol scheme " + Quote(u.scheme));
  std::string host = u.Hostname();
  if (host.empty()) return Fail("no Host in request URL");
  std::string port = u.Port().empty() ? (u.scheme == "https" ? "443" : "80") : u.Port();

  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return Fail("dial tcp: lookup " + host + ": " + Describe(ec));
  tcp::socket socket(io);
  asio::connect(socket, endpoints, ec);
  if (ec) return Fail("dial tcp " + host + ":" + port + ": connect: " + Describe(ec));

  beast::http::request<beast::http::string_body> req;
  req.method_string(request.method);
  req.target(u.RequestTarget());
  req.version(11);
  req.set(beast::http::field::host, u.host);
  req.set(beast::http::field::user_agent, "morloctl");
  req.set(beast::http::field::connection, "close");
  for (const auto& [k, v] : request.headers) req.set(k, v);
  req.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") req.prepare_payload();

  bool streaming = request.sink || request.bodyLimit;
  if (u.scheme == "http") return streaming ? ExchangeStreaming(socket, req, request) : Exchange(socket, req);

  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  SSL* ssl = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (IsIPAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  stream.handshake(ssl::stream_base::client, ec);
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
  for (int redirects = 0;; ++redirects) {
    auto u = ParseURL(request.url);
    if (!u) return Fail(u.error());
    Result<Response> res;
    // Beast and Asio report some failures by throwing (a header field over
    // 64 KiB, memory running out): they end as an error like any other.
    try {
      res = RoundTrip(state_->io, state_->tls, *u, request);
    } catch (const std::exception& e) {
      res = Fail(std::string(e.what()));
    } catch (...) {
      res = Fail("unexpected failure");
    }
    if (!res) return Fail(Error(Capitalised(request.method) + " " + Quote(request.url) + ": " + res.error().What()));
    int s = res->status;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    std::string location = res->Header("Location");
    if (!redirect || location.empty() || !request.followRedirects) return res;
    if (redirects == 10) return Fail(Capitalised(request.method) + " " + Quote(request.url) + ": stopped after 10 redirects");
    std::string next = ResolveLocation(*u, location);
    std::string failed = Capitalised(request.method) + " " + Quote(request.url) + ": ";
    if (s != 307 && s != 308 && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) { return EqualFold(h.first, "Content-Type"); });
    }
    auto nu = ParseURL(next);
    if (!nu) return Fail(nu.error());
    // Nothing that was sent over TLS goes out again in clear.
    if (u->scheme == "https" && nu->scheme == "http") {
      return Fail(failed + "refusing to follow a redirect from https to http: " + Quote(next));
    }
    if (Origin(*nu) != origin) {
      // Credentials stay with the scheme and host they were meant for; the
      // forms we post carry them too, so a body is never re-sent elsewhere.
      if (!request.body.empty()) {
        return Fail(failed + "refusing to send the request body to another host on redirect: " + Quote(next));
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

Client& DefaultHTTPClient() {
  static Client client;
  return client;
}

}  // namespace morlo::http
