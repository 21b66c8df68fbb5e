// The system's roots where OpenSSL's own layout is the system's: a hashed
// directory, or where none is kept, the distribution's bundle.

#include <openssl/x509.h>

#include <algorithm>
#include <system_error>

#include "net/system_roots.h"

namespace morlo::tls {

namespace {

namespace fs = std::filesystem;

// Where distributions keep their bundle of trusted roots, for systems
// without a hashed directory; the first found wins.
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine, macOS
};
constexpr const char* kSystemDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

}  // namespace

SystemRoots AddSystemRoots(X509_STORE* store) {
  SystemRoots roots{.bundles = kSystemBundles};
  std::vector<fs::path> seen;
  for (const char* dir : {X509_get_default_cert_dir(), kSystemDirs[0], kSystemDirs[1]}) {
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    if (IsHashedDirectory(real.string())) roots.hashedDirs.push_back(real);
  }
  for (const auto& dir : roots.hashedDirs) {
    AddHashedDirectory(store, dir.string());
    roots.shown += ", " + dir.string();
  }
  if (!roots.hashedDirs.empty()) return roots;
  if (LoadCertificateFile(store, X509_get_default_cert_file())) return roots;
  for (const char* bundle : kSystemBundles) {
    if (LoadCertificateFile(store, bundle)) return roots;
  }
  for (const auto& dir : seen) LoadCertificateDirectory(store, dir.string());
  return roots;
}

}  // namespace morlo::tls
