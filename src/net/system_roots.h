#pragma once
// The system's own trusted roots, the one part of the trust store each
// system makes its own way: system_roots_posix.cpp (hashed directories and
// bundles), system_roots_windows.cpp (the certificate stores). The build
// takes the one of its system. Private to the network library.

#include <openssl/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace morlo::tls {

struct SystemRoots {
  // Hashed directories the store looks roots up in already: SSL_CERT_DIR
  // naming one again adds nothing.
  std::vector<std::filesystem::path> hashedDirs = {};
  // The system's bundles, which hold what those directories hold:
  // SSL_CERT_FILE naming one again adds nothing.
  std::span<const char* const> bundles = {};
  // Where the roots come from, after "TLS roots: the system's" in the debug line.
  std::string shown = {};
};

// Gives store the system's roots, or the means to look them up by name.
SystemRoots AddSystemRoots(X509_STORE* store);

// What the implementations share with the rest of the store.

// A path of UTF-8 text, and back: the system's narrow paths need not be UTF-8.
std::filesystem::path PathOf(const std::string& text);
std::string TextOf(const std::filesystem::path& path);

// Adds the certificates and revocation lists of a PEM file; false when none.
bool LoadCertificateFile(X509_STORE* store, const std::string& path);
// Whether dir holds a certificate under its hash name ("1a2b3c4d.0").
bool IsHashedDirectory(const std::string& dir);
// Looks certificates up in dir by their hash names, on demand.
void AddHashedDirectory(X509_STORE* store, const std::string& dir);
// Reads every file in dir that holds certificates.
void LoadCertificateDirectory(X509_STORE* store, const std::string& dir);

}  // namespace morlo::tls
