#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <boost/asio/ssl.hpp>
#include <filesystem>
#include <fstream>

namespace morlo::testing {
namespace {

std::string PEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string PEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid");
  }
  X509_sign(cert, issuerKey, EVP_sha256());
  return cert;
}

TestCA Make() {
  EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* ca = MakeCert(caKey, "morloctl test CA", nullptr, caKey, 1);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = MakeCert(key, "127.0.0.1", ca, caKey, 2);
  TestCA out;
  out.serverCert = PEM(cert);
  out.serverKey = PEM(key);
  std::string caPEM = PEM(ca);
  auto dir = std::filesystem::temp_directory_path() / ("morlo-test-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  out.caFile = (dir / "ca.pem").string();
  std::ofstream(out.caFile) << caPEM;
  ::setenv("SSL_CERT_FILE", out.caFile.c_str(), 1);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return out;
}

struct Cleanup {
  std::string file;
  ~Cleanup() {
    if (!file.empty()) std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  }
};

}  // namespace

const TestCA& TestCertificates() {
  static const TestCA ca = Make();
  static Cleanup cleanup{ca.caFile};
  return ca;
}

boost::asio::ssl::context& TestServerTLS() {
  static boost::asio::ssl::context* tls = [] {
    const TestCA& ca = TestCertificates();
    auto* ctx = new boost::asio::ssl::context(boost::asio::ssl::context::tls_server);
    ctx->use_certificate_chain(boost::asio::buffer(ca.serverCert));
    ctx->use_private_key(boost::asio::buffer(ca.serverKey), boost::asio::ssl::context::pem);
    return ctx;
  }();
  return *tls;
}

}  // namespace morlo::testing
