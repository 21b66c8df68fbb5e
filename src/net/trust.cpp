#include "net/trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/env.h"
#include "platform/files.h"
#include "base/strings.h"

namespace morlo::tls {

void StoreFree::operator()(X509_STORE* store) const { X509_STORE_free(store); }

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

// "1a2b3c4d.0": the name OpenSSL looks a certificate up by (its subject's hash).
bool isHashName(std::string_view name) {
  size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Only the names are read, and only up to the first hash name.
bool isHashedDirectory(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isHashName(it->path().filename().string())) return true;
  }
  return false;
}

// Far beyond any bundle of roots (the system's is some hundreds of KiB).
constexpr size_t kMaxCertificateFileBytes = 16 << 20;

// The certificates and revocation lists of a PEM file, read as settings are
// read: a regular file only, without blocking, bounded. An empty one (every
// file of /proc looks empty) is not opened at all: some give up what they
// hold when read, and /proc/kmsg waits for more.
bool loadFile(X509_STORE* store, const std::string& path) {
  auto size = RegularFileSize(path);
  if (!size || *size == 0) return false;
  auto text = ReadRegularFile(path, kMaxCertificateFileBytes);
  if (!text) return false;
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  if (!bio) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (info->crl && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added > 0;
}

void addHashedDirectory(X509_STORE* store, const std::string& dir) {
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  }
}

// A directory nobody hashed: every file in it that holds certificates.
void loadDirectory(X509_STORE* store, const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_regular_file(fileEc)) loadFile(store, it->path().string());
  }
}

void addDirectory(X509_STORE* store, const std::string& dir) {
  if (isHashedDirectory(dir)) {
    addHashedDirectory(store, dir);
  } else {
    loadDirectory(store, dir);
  }
}

// Returns the hashed directories it added.
std::vector<fs::path> addSystemRoots(X509_STORE* store) {
  std::vector<fs::path> seen, hashed;
  for (const char* dir : {X509_get_default_cert_dir(), kSystemDirs[0], kSystemDirs[1]}) {
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    if (isHashedDirectory(real.string())) hashed.push_back(real);
  }
  for (const auto& dir : hashed) addHashedDirectory(store, dir.string());
  if (!hashed.empty()) return hashed;
  if (loadFile(store, X509_get_default_cert_file())) return hashed;
  for (const char* bundle : kSystemBundles) {
    if (loadFile(store, bundle)) return hashed;
  }
  for (const auto& dir : seen) loadDirectory(store, dir.string());
  return hashed;
}

// The system's own bundle named again by SSL_CERT_FILE, as many images do:
// the hashed directory it was made with already holds its certificates.
bool isBundleOf(const std::string& file, const std::vector<fs::path>& hashedDirs) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec || std::find(hashedDirs.begin(), hashedDirs.end(), real.parent_path()) == hashedDirs.end()) return false;
  for (const char* bundle : kSystemBundles) {
    if (fs::canonical(bundle, ec) == real && !ec) return true;
  }
  return false;
}

struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};

Error verifyError(std::string_view reason) {
  return Error("tls: failed to verify certificate: " + std::string(reason));
}

}  // namespace

TrustStore NewTrustStore(const Environment& env) {
  TrustStore store(X509_STORE_new());
  if (!store) return store;
  auto hashedDirs = addSystemRoots(store.get());
  if (std::string file = env.Get("SSL_CERT_FILE"); !file.empty() && !isBundleOf(file, hashedDirs)) {
    loadFile(store.get(), file);
  }
  if (std::string dirs = env.Get("SSL_CERT_DIR"); !dirs.empty()) {
    for (const auto& dir : Split(dirs, ":")) {
      std::error_code ec;
      fs::path real = fs::canonical(dir, ec);
      if (ec || std::find(hashedDirs.begin(), hashedDirs.end(), real) != hashedDirs.end()) continue;
      addDirectory(store.get(), real.string());
    }
  }
  // Missing and unreadable sources leave errors behind that concern no one.
  ERR_clear_error();
  env.Debug([&] {
    std::string line = "TLS roots: the system's";
    for (const auto& dir : hashedDirs) line += ", " + dir.string();
    if (std::string file = env.Get("SSL_CERT_FILE"); !file.empty()) line += "; SSL_CERT_FILE " + file;
    if (std::string dirs = env.Get("SSL_CERT_DIR"); !dirs.empty()) line += "; SSL_CERT_DIR " + dirs;
    return line;
  });
  return store;
}

unsigned int HostCheckFlags() { return X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS; }

Result<> VerifyServerChain(X509_STORE* store, std::string_view pemChain, std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Fail(verifyError("no server name to check the certificate against"));
  if (!store) return Fail(verifyError("no trusted roots"));

  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pemChain.data(), static_cast<int>(pemChain.size())));
  std::unique_ptr<STACK_OF(X509), Free> chain(sk_X509_new_null());
  if (!bio || !chain) return Fail(verifyError("out of memory"));
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (!sk_X509_push(chain.get(), cert)) {
      X509_free(cert);
      return Fail(verifyError("out of memory"));
    }
  }
  ERR_clear_error();  // the end of the text reads as an error
  if (sk_X509_num(chain.get()) == 0) return Fail(verifyError("the server presented no certificate"));
  std::unique_ptr<X509, Free> leaf(sk_X509_shift(chain.get()));

  std::unique_ptr<X509_STORE_CTX, Free> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf.get(), chain.get()) != 1) {
    ERR_clear_error();
    return Fail(verifyError("out of memory"));
  }
  // Purpose and trust of a TLS server, as a TLS client's handshake checks them.
  X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  std::string name(host);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    X509_VERIFY_PARAM_set_hostflags(param, HostCheckFlags());
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }
  int ok = X509_verify_cert(ctx.get());
  int error = X509_STORE_CTX_get_error(ctx.get());
  ERR_clear_error();
  if (ok != 1) return Fail(verifyError(X509_verify_cert_error_string(error == X509_V_OK ? X509_V_ERR_UNSPECIFIED : error)));
  return {};
}

}  // namespace morlo::tls
