#include "api/channel.h"

#include <grpc/support/log.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

#include <functional>
#include <mutex>
#include <string_view>

#include "base/trust.h"

namespace morlo::api {

namespace {

namespace gx = grpc::experimental;

// The host part of a target as gRPC names it ("host:port", "[::1]:port").
std::string_view hostOf(std::string_view target) {
  if (!target.empty() && target.front() == '[') {
    size_t end = target.find(']');
    return end == std::string_view::npos ? target : target.substr(0, end + 1);
  }
  size_t colon = target.find(':');
  if (colon != std::string_view::npos && target.find(':', colon + 1) == std::string_view::npos) {
    return target.substr(0, colon);
  }
  return target;
}

// Checks the server's chain against our trust store, which reads only the
// roots the chain names; gRPC's own check would decode the whole system
// bundle on every run.
class ServerVerifier : public gx::ExternalCertificateVerifier {
 public:
  explicit ServerVerifier(tls::TrustStore store) : store_(std::move(store)) {}

  bool Verify(gx::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
              grpc::Status* status) override {
    grpc::string_ref chain = request->peer_cert_full_chain();
    if (chain.empty()) chain = request->peer_cert();
    grpc::string_ref target = request->target_name();
    auto verified = tls::VerifyServerChain(store_.get(), std::string_view(chain.data(), chain.size()),
                                           hostOf(std::string_view(target.data(), target.size())));
    *status = verified ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNAVAILABLE, verified.error().What());
    return true;
  }

  void Cancel(gx::TlsCustomVerificationCheckRequest*) override {}

 private:
  tls::TrustStore store_;
};

// gRPC 1.51 decodes the whole system bundle for a TLS channel that brings no
// roots of its own, even when the check is left to our verifier. It gets one
// root that can never vouch for anything: made here, its key dropped at once.
const std::string& placeholderRootPem() {
  static const std::string pem = [] {
    std::string out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    BIO* bio = BIO_new(BIO_s_mem());
    if (key && cert && bio) {
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      X509_gmtime_adj(X509_getm_notBefore(cert), 0);
      X509_gmtime_adj(X509_getm_notAfter(cert), 0);
      X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("morloctl placeholder, trusts nothing"), -1,
                                 -1, 0);
      X509_set_issuer_name(cert, X509_get_subject_name(cert));
      X509_set_pubkey(cert, key);
      char* data = nullptr;
      if (X509_sign(cert, key, EVP_sha256()) > 0 && PEM_write_bio_X509(bio, cert) == 1) {
        long size = BIO_get_mem_data(bio, &data);
        out.assign(data, size);
      }
    }
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
  }();
  return pem;
}

}  // namespace

std::shared_ptr<grpc::Channel> Dial(const std::string& target, bool insecure) {
  // The call's status carries every failure; gRPC's own log lines would only
  // repeat it on standard error.
  static std::once_flag quiet;
  std::call_once(quiet, [] { gpr_set_log_function([](gpr_log_func_args*) {}); });
  grpc::ChannelArguments args;
  // gRPC refuses answers over 4 MiB by default; the platform's lists grow past that.
  args.SetMaxReceiveMessageSize(-1);
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (insecure) {
    credentials = grpc::InsecureChannelCredentials();
  } else {
    gx::TlsChannelCredentialsOptions options;
    // Our verifier is the only check; gRPC's would load the system's roots.
    options.set_verify_server_certs(false);
    options.set_certificate_provider(std::make_shared<gx::StaticDataCertificateProvider>(placeholderRootPem()));
    options.watch_root_certs();
    options.set_certificate_verifier(gx::ExternalCertificateVerifier::Create<ServerVerifier>(tls::NewTrustStore()));
    credentials = gx::TlsCredentials(options);
  }
  return grpc::CreateCustomChannel(target, credentials, args);
}

}  // namespace morlo::api

#if defined(__SANITIZE_ADDRESS__)
// c-ares 1.18 leaks a few bytes per name it finds in /etc/hosts ("localhost"),
// seen only as far as ares_strdup since c-ares keeps no frame pointers;
// not ours to fix, and it would fail every sanitizer run that dials by name.
extern "C" const char* __lsan_default_suppressions() { return "leak:ares_strdup\n"; }
#endif
