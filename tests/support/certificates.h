#pragma once
// Throwaway TLS material for the stand-in servers.

#include <string>
#include <vector>

namespace morlo::testing {

// A certificate authority and a server certificate it signed for the given
// names (host names or IP addresses), all PEM.
struct Certificates {
  std::string caPem;
  std::string certPem;
  std::string keyPem;

  static Certificates Generate(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
};

}  // namespace morlo::testing
