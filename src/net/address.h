#pragma once
// The one check of every address before anything dials it: the API server,
// proxies, and each URL the HTTP client is asked for (identity provider,
// update server, redirects). A host is a name of letters, digits, "-", "."
// and "_", or an IP address (IPv6 in brackets); a port is a number from 1 to
// 65535. Anything else (blanks, line breaks, "@", ports that would wrap)
// could smuggle text into a proxy's CONNECT line or reach another port.

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/url.h"

namespace morlo::net {

// Why host and port cannot be dialled; an empty port is the default one.
// The reason quotes neither: a password may stand in either.
// The host as a URL or address writes it: an IPv6 address in brackets.
Result<> CheckHostPort(std::string_view host, std::string_view port);

// The same for "host:port" ("[::1]:443"); without ":port" the port is the
// default one.
Result<> CheckAddress(std::string_view address);

// The same for a URL's host and port.
Result<> CheckURLAddress(const http::URL& url);

// Whether host is an IP address as text ("10.0.0.1", "::1"; no brackets).
bool IsIPAddress(const std::string& host);

}  // namespace morlo::net
