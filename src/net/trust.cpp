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
#include "base/strings.h"
#include "net/system_roots.h"
#include "platform/files.h"

namespace morlo::tls {

void StoreFree::operator()(X509_STORE* store) const { X509_STORE_free(store); }

namespace fs = std::filesystem;

fs::path PathOf(const std::string& text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string TextOf(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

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

// Far beyond any bundle of roots (the system's is some hundreds of KiB).
constexpr size_t kMaxCertificateFileBytes = 16 << 20;

}  // namespace

// Only the names are read, and only up to the first hash name.
bool IsHashedDirectory(const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
    if (isHashName(TextOf(it->path().filename()))) return true;
  }
  return false;
}

// Read as settings are read: a regular file only, without blocking,
// bounded. An empty one (every file of /proc looks empty) is not opened at
// all: some give up what they hold when read, and /proc/kmsg waits for more.
bool LoadCertificateFile(X509_STORE* store, const std::string& path) {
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

void AddHashedDirectory(X509_STORE* store, const std::string& dir) {
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
    X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  }
}

// A directory nobody hashed.
void LoadCertificateDirectory(X509_STORE* store, const std::string& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (it->is_regular_file(fileEc)) LoadCertificateFile(store, TextOf(it->path()));
  }
}

namespace {

void addDirectory(X509_STORE* store, const std::string& dir) {
  if (IsHashedDirectory(dir)) {
    AddHashedDirectory(store, dir);
  } else {
    LoadCertificateDirectory(store, dir);
  }
}

// The system's own bundle named again by SSL_CERT_FILE, as many images do:
// the hashed directory it was made with already holds its certificates.
bool isBundleOf(const std::string& file, const SystemRoots& roots) {
  std::error_code ec;
  fs::path real = fs::canonical(PathOf(file), ec);
  const auto& dirs = roots.hashedDirs;
  if (ec || std::find(dirs.begin(), dirs.end(), real.parent_path()) == dirs.end()) return false;
  for (const char* bundle : roots.bundles) {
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
  SystemRoots roots = AddSystemRoots(store.get());
  if (std::string file = env.Get("SSL_CERT_FILE"); !file.empty() && !isBundleOf(file, roots)) {
    LoadCertificateFile(store.get(), file);
  }
  if (std::string dirs = env.Get("SSL_CERT_DIR"); !dirs.empty()) {
    for (const auto& dir : Split(dirs, std::string(1, kPathListSeparator))) {
      std::error_code ec;
      fs::path real = fs::canonical(PathOf(dir), ec);
      const auto& known = roots.hashedDirs;
      if (ec || std::find(known.begin(), known.end(), real) != known.end()) continue;
      addDirectory(store.get(), TextOf(real));
    }
  }
  // Missing and unreadable sources leave errors behind that concern no one.
  ERR_clear_error();
  env.Debug([&] {
    std::string line = "TLS roots: the system's" + roots.shown;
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
