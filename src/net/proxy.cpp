#include "net/proxy.h"

#include <array>
#include <cstring>

#include "net/address.h"
#include "platform/net.h"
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
  if (ParseIPv4(text, v4)) {
    a[10] = a[11] = 0xff;
    std::memcpy(a.data() + 12, v4, 4);
    return a;
  }
  unsigned char v6[16];
  if (ParseIPv6(text, v6)) {
    std::memcpy(a.data(), v6, sizeof v6);
    return a;
  }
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

// Whether a connection to host:port goes through the proxy (Go's useProxy);
// when not, `why` says which rule keeps it direct.
bool UseProxy(const std::string& hostname, const std::string& port, const std::string& noProxy, std::string& why) {
  why = "localhost and loopback addresses are never proxied";
  if (EqualFold(hostname, "localhost")) return false;
  auto ip = ParseIP(hostname);
  if (ip && IsLoopback(*ip)) return false;
  why = "NO_PROXY covers it";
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

// A proxy setting as every text shows it: whatever stands between the
// scheme and the last "@" is user information, and its password is masked,
// also where the setting does not parse ("/" or "#" in a password).
std::string Masked(std::string_view text) {
  size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "xxxxx" + std::string(text.substr(at));
}

Result<Proxy> ParseProxy(const ProxySetting& setting) {
  // A proxy written without a scheme is an http:// one.
  const std::string& value = setting.value;
  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  std::string shown = Masked(text);
  auto invalid = [&](const std::string& reason) {
    return Fail("invalid proxy address " + Quote(shown) + " in " + setting.variable + ": " + reason);
  };
  auto url = ParseURL(text);
  if (!url) {
    // The reason is the masked text's, which holds no secret; where only
    // the password keeps the setting from parsing, that is the reason.
    auto masked = ParseURL(shown);
    if (masked) return invalid("its user name or password holds \"/\", \"?\" or \"#\", which must be percent-encoded");
    std::string reason = masked.error().What();
    size_t colon = reason.find("\": ");
    return invalid(colon == std::string::npos ? reason : reason.substr(colon + 3));
  }
  if (url->scheme != "http") {
    return Fail("unsupported proxy scheme " + Quote(url->scheme) + " in " + setting.variable +
                ": only http:// proxies are supported");
  }
  if (url->Hostname().empty()) return invalid("missing host");
  if (auto checked = net::CheckURLAddress(*url); !checked) return invalid(checked.error().What());
  size_t colon = url->userinfo.find(':');
  if (!PathUnescape(url->userinfo.substr(0, colon)) ||
      (colon != std::string::npos && !PathUnescape(url->userinfo.substr(colon + 1)))) {
    return invalid("invalid percent escape in its user name or password");
  }
  return Proxy{std::move(*url)};
}

ProxySetting FirstSet(const Environment& env, const char* upper, const char* lower) {
  std::string value = env.Get(upper);
  if (!value.empty()) return {upper, std::move(value)};
  return {lower, env.Get(lower)};
}

}  // namespace

std::string Proxy::Address() const { return url.Port().empty() ? url.host + ":80" : url.host; }

namespace {

// The user and password of the proxy's URL, percent-decoded as Go's url.User
// gives them (ParseProxy refused broken escapes).
std::pair<std::string, std::string> Credentials(const URL& url) {
  size_t colon = url.userinfo.find(':');
  std::string user = url.userinfo.substr(0, colon);
  std::string password = colon == std::string::npos ? "" : url.userinfo.substr(colon + 1);
  return {PathUnescape(user).value_or(user), PathUnescape(password).value_or(password)};
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
}

}  // namespace

std::string Proxy::Authorization() const {
  if (url.userinfo.empty()) return "";
  auto [user, password] = Credentials(url);
  return "Basic " + Base64Encode(user + ":" + password);
}

std::string Proxy::Redacted() const { return Masked(url.String()); }

std::optional<std::string> Proxy::Scrubbed(std::string_view text) const {
  std::string out(text);
  if (url.userinfo.empty()) return out;
  auto [user, password] = Credentials(url);
  std::string token = Authorization().substr(6);
  for (const std::string& secret : {token, url.userinfo, user + ":" + password}) ReplaceAll(out, secret, "xxxxx");
  size_t colon = url.userinfo.find(':');
  std::string raw = colon == std::string::npos ? "" : url.userinfo.substr(colon + 1);
  for (const std::string& secret : {password, raw}) {
    if (secret.empty()) continue;
    // A short password could stand in any text: such a text is not shown.
    if (secret.size() < 4 && out.find(secret) != std::string::npos) return std::nullopt;
    ReplaceAll(out, secret, "xxxxx");
  }
  return out;
}

std::string Proxy::DialFailed(std::string_view reason) const {
  std::string text = "proxyconnect tcp: proxy " + Redacted() + ": ";
  text.append(reason);
  return text;
}

std::string Proxy::Refused(std::string_view hostPort, int status, std::string_view reason) const {
  std::string text = "proxyconnect tcp: proxy " + Redacted() + " refused CONNECT ";
  text.append(hostPort).append(": ").append(std::to_string(status));
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

std::string Proxy::NoTunnel(std::string_view hostPort, std::string_view waited) const {
  std::string text = "proxyconnect tcp: proxy " + Redacted() + " gave no tunnel to ";
  text.append(hostPort).append(" within ").append(waited);
  return text;
}

ProxySettings ProxySettings::FromEnvironment(const Environment& env) {
  return {FirstSet(env, "HTTP_PROXY", "http_proxy"), FirstSet(env, "HTTPS_PROXY", "https_proxy"),
          FirstSet(env, "NO_PROXY", "no_proxy")};
}

Result<std::optional<Proxy>> ProxySettings::For(const URL& target, std::string* why) const {
  std::string reason;
  const ProxySetting* setting = target.scheme == "https" ? &httpsProxy : target.scheme == "http" ? &httpProxy : nullptr;
  if (!setting || setting->value.empty()) {
    if (why) *why = target.scheme == "https" ? "no HTTPS_PROXY or https_proxy set" : "no HTTP_PROXY or http_proxy set";
    return std::nullopt;
  }
  std::string port = target.Port().empty() ? (target.scheme == "https" ? "443" : "80") : target.Port();
  if (!UseProxy(target.Hostname(), port, noProxy.value, reason)) {
    if (why) *why = reason;
    return std::nullopt;
  }
  if (why) *why = setting->variable;
  auto proxy = ParseProxy(*setting);
  if (!proxy) return Fail(proxy.error());
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace morlo::http
