// Throwaway certificates: a CA made afresh each time and a server certificate
// it signed. EC P-256, valid for one day.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/net.h"
#include "testing/certificates.h"

namespace morlo::testing {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("throwaway certificate: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& commonName, long notBefore = -3600, long notAfter = 24 * 3600) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "no random bytes");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuerKey) {
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing failed");
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(write(bio.get()) == 1, "PEM encoding failed");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size);
}

bool isAddress(const std::string& name) {
  unsigned char v4[4];
  unsigned char v6[16];
  return ParseIPv4(name, v4) || ParseIPv6(name, v6);
}

// An authority's extensions; issuer is the authority that signs it (itself for a root).
void authorityExtensions(X509* cert, X509* issuer) {
  addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, issuer, NID_subject_key_identifier, "hash");
  if (cert != issuer) addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
}

}  // namespace

Certificates Certificates::Generate(const std::vector<std::string>& names) {
  CertificateOptions options;
  options.names = names;
  return Make(options);
}

Certificates Certificates::Make(const CertificateOptions& options) {
  Key caKey = newKey();
  Cert ca = newCert(caKey.get(), "morlo throwaway test CA");
  authorityExtensions(ca.get(), ca.get());
  sign(ca.get(), ca.get(), caKey.get());
  X509* issuer = ca.get();
  EVP_PKEY* issuerKey = caKey.get();

  Key midKey;
  Cert mid;
  if (options.intermediate) {
    midKey = newKey();
    mid = newCert(midKey.get(), "morlo throwaway intermediate CA");
    authorityExtensions(mid.get(), ca.get());
    sign(mid.get(), ca.get(), caKey.get());
    issuer = mid.get();
    issuerKey = midKey.get();
  }

  const auto& names = options.names;
  Key key = newKey();
  Cert cert = newCert(key.get(), names.empty() ? "localhost" : names.front(), options.notBefore, options.notAfter);
  if (options.selfSigned) {
    issuer = cert.get();
    issuerKey = key.get();
  }
  std::string altNames;
  for (const auto& name : names) {
    if (!altNames.empty()) altNames += ",";
    altNames += (isAddress(name) ? "IP:" : "DNS:") + name;
  }
  addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert.get(), issuer, NID_ext_key_usage, options.extendedKeyUsage);
  if (!options.selfSigned) addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!altNames.empty() && !options.commonNameOnly) addExtension(cert.get(), issuer, NID_subject_alt_name, altNames);
  sign(cert.get(), issuer, issuerKey);

  Certificates tls;
  tls.caPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  tls.certPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  if (mid) tls.certPem += pem([&](BIO* b) { return PEM_write_bio_X509(b, mid.get()); });
  tls.keyPem =
      pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return tls;
}

std::string HashedName(const std::string& certPem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "not a certificate");
  char name[16];
  snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  return name;
}

}  // namespace morlo::testing
