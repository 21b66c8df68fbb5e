#pragma once
// Which proxy a connection goes through, by the rule of Go's net/http
// (ProxyFromEnvironment), so that morloctl works wherever the platform's Go
// tools do: HTTPS_PROXY for https URLs, HTTP_PROXY for http ones, each before
// its lower-case form; NO_PROXY for the exceptions; localhost and loopback
// addresses always direct. The HTTP client and the API channel both ask here.

#include <optional>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "net/url.h"

namespace morlo::http {

// An http:// proxy.
struct Proxy {
  URL url;

  // "host:port" to dial; port 80 when the URL gives none.
  std::string Address() const;
  // "Basic ..." from the URL's user and password, for Proxy-Authorization;
  // empty when the URL has no user.
  std::string Authorization() const;
  // The URL with its password shown as "xxxxx": the form for every text.
  std::string Redacted() const;
  // Text that came back from the proxy (a reason phrase) with every copy of
  // its credentials (the Basic token, the password, raw or decoded) shown as
  // "xxxxx"; nothing when a password too short to mask stands in it.
  std::optional<std::string> Scrubbed(std::string_view text) const;

  // How a failure to get through the proxy reads, on every connection alike:
  // the proxy named (masked), then what went wrong.
  // Connecting to the proxy failed: "dial tcp 10.0.0.1:3128: connect: ...".
  std::string DialFailed(std::string_view reason) const;
  // The proxy answered CONNECT with another status than 200.
  std::string Refused(std::string_view hostPort, int status, std::string_view reason) const;
  // No tunnel within `waited` ("1m0s").
  std::string NoTunnel(std::string_view hostPort, std::string_view waited) const;
};

// One proxy variable: its name, for errors, and its value.
struct ProxySetting {
  std::string variable;
  std::string value;
};

struct ProxySettings {
  ProxySetting httpProxy;   // HTTP_PROXY, else http_proxy
  ProxySetting httpsProxy;  // HTTPS_PROXY, else https_proxy
  ProxySetting noProxy;     // NO_PROXY, else no_proxy

  static ProxySettings FromEnvironment(const Environment& env);

  // The proxy for a request to `target` (its scheme and host are read), or
  // nothing for a direct connection. A proxy that does not parse or whose
  // scheme is not http is an error, never a direct connection.
  // `why`, when given, gets the reason: the variable named, or the rule
  // that keeps the connection direct.
  Result<std::optional<Proxy>> For(const URL& target, std::string* why = nullptr) const;
};

}  // namespace morlo::http
