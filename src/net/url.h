#pragma once
// URLs as Go's net/url reads and writes them, and percent-encoding.

#include <string>
#include <string_view>

#include "base/error.h"

namespace morlo::http {

// A URL split the way Go's net/url does for the parts we use.
struct URL {
  std::string scheme;    // lower case
  std::string userinfo;  // raw, without "@"
  std::string host;      // host name or address, with ":port" when given
  std::string path;      // raw (still percent-encoded)
  std::string rawQuery;
  std::string fragment;
  std::string opaque;    // "mailto:x" style URLs

  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;      // port text, or empty
  std::string RequestTarget() const;
  std::string String() const;
};

// Parses like Go's url.Parse; errors read `parse "<url>": <reason>`.
Result<URL> ParseURL(std::string_view raw);

// raw with the password of its user information, if it has one, shown as
// "xxxxx" (as Go's URL.Redacted shows it), everything else as it stands; for
// every URL that goes into an error text. Works on text that does not parse.
std::string Redacted(std::string_view raw);

// A server address written "user:password@host:port" (no scheme), with the
// password shown as "xxxxx" as Redacted shows it in URLs; any other text as
// it stands.
std::string RedactedAddress(std::string_view address);

// Percent-encoding as in HTML forms: unreserved bytes kept, blank as "+".
std::string QueryEscape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);
// As QueryUnescape, but "+" stays "+" (paths, user information).
Result<std::string> PathUnescape(std::string_view s);

}  // namespace morlo::http
