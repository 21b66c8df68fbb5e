#include "net/address.h"

#include "platform/net.h"

namespace morlo::net {

// The reasons quote nothing: the caller shows the whole address, masked.
constexpr const char* kBadPort = "the port is not a number from 1 to 65535";

Result<> CheckHostPort(std::string_view host, std::string_view port) {
  if (host.empty()) return Fail("missing host");
  if (host.front() == '[') {
    unsigned char v6[16];
    std::string inner(host.substr(1, host.size() >= 2 ? host.size() - 2 : 0));
    if (host.back() != ']' || !ParseIPv6(inner, v6)) {
      return Fail("invalid IPv6 address");
    }
  } else {
    for (char c : host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_';
      if (!ok) return Fail("a host name holds only letters, digits, \"-\", \".\" and \"_\"");
    }
  }
  if (port.empty()) return {};
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535) {
      return Fail(kBadPort);
    }
  }
  if (value == 0) return Fail(kBadPort);
  return {};
}

Result<> CheckAddress(std::string_view address) {
  std::string_view host = address;
  std::string_view port;
  size_t colon = address.rfind(':');
  if (!address.empty() && address.front() == '[') {
    size_t end = address.find(']');
    if (end != std::string_view::npos && end + 1 < address.size()) {
      if (address[end + 1] != ':') return Fail("invalid IPv6 address");
      host = address.substr(0, end + 1);
      port = address.substr(end + 2);
    }
  } else if (colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (port.empty()) return Fail("missing port after \":\"");
  }
  return CheckHostPort(host, port);
}

bool IsIPAddress(const std::string& host) {
  unsigned char v4[4];
  unsigned char v6[16];
  return ParseIPv4(host, v4) || ParseIPv6(host, v6);
}

Result<> CheckURLAddress(const http::URL& url) {
  std::string host = url.Hostname();
  if (url.host.starts_with('[')) host = "[" + host + "]";
  return CheckHostPort(host, url.Port());
}

}  // namespace morlo::net
