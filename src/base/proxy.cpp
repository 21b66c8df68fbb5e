#include "base/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "base/crypto.h"
#include "base/strings.h"

namespace morlo::http {

namespace {

// An address in IPv6 form: IPv4 ones as ::ffff:a.b.c.d, so that both forms of
// an IPv4 address compare equal, as in Go.
using Address = std::array<unsigned char, 16>;

std::optional<Address> ParseIP(const std::string& text) {
  Address a{};
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, v4, 4);
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), a.data()) == 1) return a;
  return std::nullopt;
}

bool IsIPv4(const Address& a) {
  static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix, sizeof prefix) == 0;
}

bool IsLoopback(const Address& a) {
  if (IsIPv4(a)) return a[12] == 127;
  static constexpr Address one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return a == one;
}

// "10.0.0.0/8", "fd00::/8": the network and its prefix length in IPv6 form.
std::optional<std::pair<Address, int>> ParseCIDR(const std::string& text) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || slash + 1 == text.size() || text.size() - slash > 4) return std::nullopt;
  auto ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  int bits = 0;
  for (char c : text.substr(slash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  bool v4 = text.find(':') == std::string::npos;
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  return std::pair{*ip, v4 ? bits + 96 : bits};
}

bool InNetwork(const Address& ip, const Address& net, int bits) {
  for (int i = 0; i < bits; ++i) {
    int bit = 7 - i % 8;
    if (((ip[i / 8] >> bit) & 1) != ((net[i / 8] >> bit) & 1)) return false;
  }
  return true;
}

// An entry of NO_PROXY split into host and port, as net.SplitHostPort would;
// without a port the whole entry is the host.
std::pair<std::string, std::string> SplitHostPort(const std::string& entry) {
  if (!entry.empty() && entry.front() == '[') {
    size_t end = entry.find(']');
    if (end == std::string::npos) return {entry, ""};
    std::string host = entry.substr(1, end - 1);
    if (end + 1 < entry.size() && entry[end + 1] == ':') return {host, entry.substr(end + 2)};
    return {host, ""};
  }
  size_t colon = entry.find(':');
  if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) return {entry, ""};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// Whether a connection to host:port goes through the proxy (Go's useProxy).
bool UseProxy(const std::string& hostname, const std::string& port, const std::string& noProxy) {
  if (EqualFold(hostname, "localhost")) return false;
  auto ip = ParseIP(hostname);
  if (ip && IsLoopback(*ip)) return false;
  std::string host = ToLower(TrimSpace(hostname));
  for (const auto& piece : Split(noProxy, ",")) {
    std::string entry = ToLower(TrimSpace(piece));
    if (entry.empty()) continue;
    if (entry == "*") return false;
    if (auto net = ParseCIDR(entry)) {
      if (ip && InNetwork(*ip, net->first, net->second)) return false;
      continue;
    }
    auto [name, entryPort] = SplitHostPort(entry);
    if (name.empty()) continue;
    if (auto entryIP = ParseIP(name)) {
      if (ip && *ip == *entryIP && (entryPort.empty() || entryPort == port)) return false;
      continue;
    }
    // "example.com" is the name and its subdomains; ".example.com" and
    // "*.example.com" the subdomains only.
    if (name.starts_with("*.")) name.erase(0, 1);
    bool matchHost = name.front() != '.';
    if (matchHost) name = "." + name;
    if (host.ends_with(name) || (matchHost && host == name.substr(1))) {
      if (entryPort.empty() || entryPort == port) return false;
    }
  }
  return true;
}

Result<Proxy> ParseProxy(const std::string& value) {
  // A proxy written without a scheme is an http:// one.
  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto url = ParseURL(text);
  if (!url) return Fail("invalid proxy address " + Quote(Redacted(value)) + ": " + url.error().What());
  if (url->scheme != "http") return Fail("unsupported proxy scheme " + Quote(url->scheme));
  if (url->Hostname().empty()) return Fail("invalid proxy address " + Quote(Redacted(value)) + ": missing host");
  return Proxy{std::move(*url)};
}

std::string FirstSet(const Environment& env, const char* upper, const char* lower) {
  std::string value = env.Get(upper);
  return value.empty() ? env.Get(lower) : value;
}

}  // namespace

std::string Proxy::Address() const { return url.Port().empty() ? url.host + ":80" : url.host; }

std::string Proxy::Authorization() const {
  if (url.userinfo.empty()) return "";
  size_t colon = url.userinfo.find(':');
  std::string user = url.userinfo.substr(0, colon);
  std::string password = colon == std::string::npos ? "" : url.userinfo.substr(colon + 1);
  // Both are percent-decoded, as Go's url.User gives them.
  auto u = PathUnescape(user);
  auto p = PathUnescape(password);
  return "Basic " + Base64Encode((u ? *u : user) + ":" + (p ? *p : password));
}

std::string Proxy::Redacted() const { return http::Redacted(url.String()); }

ProxySettings ProxySettings::FromEnvironment(const Environment& env) {
  return {FirstSet(env, "HTTP_PROXY", "http_proxy"), FirstSet(env, "HTTPS_PROXY", "https_proxy"),
          FirstSet(env, "NO_PROXY", "no_proxy")};
}

Result<std::optional<Proxy>> ProxySettings::For(const URL& target) const {
  const std::string* value = target.scheme == "https" ? &httpsProxy : target.scheme == "http" ? &httpProxy : nullptr;
  if (!value || value->empty()) return std::nullopt;
  std::string port = target.Port().empty() ? (target.scheme == "https" ? "443" : "80") : target.Port();
  if (!UseProxy(target.Hostname(), port, noProxy)) return std::nullopt;
  auto proxy = ParseProxy(*value);
  if (!proxy) return Fail(proxy.error());
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace morlo::http
