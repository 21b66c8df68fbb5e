#pragma once
// Throwaway TLS material for the stand-in servers.

#include <string>
#include <vector>

namespace morlo::testing {

// What a throwaway server certificate looks like. The defaults give a sound
// one; each field departs from it in one way a client must notice.
struct CertificateOptions {
  std::vector<std::string> names = {"localhost", "127.0.0.1"};  // host names or IP addresses
  bool intermediate = false;    // signed by an intermediate authority, sent along with the leaf
  bool commonNameOnly = false;  // the first name in the subject's common name, no alternative names
  bool selfSigned = false;      // the leaf signs itself; the authority signs nothing
  std::string extendedKeyUsage = "serverAuth";
  long notBefore = -3600;  // validity, in seconds from now
  long notAfter = 24 * 3600;
};

// A certificate authority and a server certificate it signed, all PEM.
struct Certificates {
  std::string caPem;
  std::string certPem;  // the leaf, then the intermediate authority when there is one
  std::string keyPem;

  // Signed for the given names (host names or IP addresses).
  static Certificates Generate(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
  static Certificates Make(const CertificateOptions& options);
};

// "1a2b3c4d.0": the name OpenSSL looks the (first) certificate of pem up by
// in a hashed directory.
std::string HashedName(const std::string& pem);

}  // namespace morlo::testing
