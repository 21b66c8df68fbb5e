#pragma once
// Host names to addresses for every connection the program dials, through
// c-ares, as the Go runtime resolves for a statically linked program:
// /etc/hosts and the name servers of /etc/resolv.conf, in the order the
// hosts line of /etc/nsswitch.conf gives those two, and nothing else. glibc's
// own lookup would load the system's resolver modules, which a static
// program cannot run.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace morlo::net {

// Where the resolver's settings are read; tests point them elsewhere.
struct ResolverFiles {
  std::string resolvConf = "/etc/resolv.conf";
  std::string nsswitchConf = "/etc/nsswitch.conf";
};

// The addresses of host (a name, or an IP address given as text), in the
// order to try them. "localhost" and names under it are loopback without
// asking anyone. Errors read "lookup <host>: no such host" and the like.
// The wait is bounded by resolv.conf's timeout and attempts.
Result<std::vector<std::string>> LookupHost(std::string_view host, const ResolverFiles& files = {});

// The reason in those words for a c-ares failure given as its text (as
// gRPC's resolver reports them): "no such host" for "Domain name not found".
// Empty for any other text.
std::string LookupReason(std::string_view aresText);

// What the lookups of a run are set up from: read once a file, kept apart
// so that the rules can be checked without a name server.
struct ResolverSettings {
  // 'f' for /etc/hosts, 'b' for DNS, in the order they are asked.
  std::string lookups = "fb";
  int timeoutSeconds = 5;
  int attempts = 2;
};
ResolverSettings ReadResolverSettings(std::string_view resolvConf, std::string_view nsswitchConf);

// The longest a lookup may wait by resolv.conf: every attempt at every name
// server its timeout, as glibc's worst case. For resolvers that are not
// LookupHost's (gRPC's c-ares), so that they wait no longer.
int LookupBoundMilliseconds(const ResolverFiles& files = {});

}  // namespace morlo::net
