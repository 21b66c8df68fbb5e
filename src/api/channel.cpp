#include "api/channel.h"

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/env.h"
#include "base/files.h"
#include "base/strings.h"

namespace morlo::api {

namespace {

// Where distributions keep their bundle of trusted roots; the first found wins.
constexpr std::string_view kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
    "/etc/ssl/cert.pem",                                  // Alpine, macOS
};
constexpr std::string_view kSystemDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

// Appends the certificate blocks of a PEM text; keys and other blocks are left out.
void appendCertificates(std::string& out, std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = pem.find(kBegin); pos != std::string_view::npos; pos = pem.find(kBegin, pos)) {
    size_t end = pem.find(kEnd, pos);
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    out.append(pem.substr(pos, end - pos));
    out += '\n';
    pos = end;
  }
}

bool appendFile(std::string& out, const std::string& path) {
  auto content = ReadFile(path);
  if (!content) return false;
  appendCertificates(out, *content);
  return true;
}

void appendDirectory(std::string& out, const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) appendFile(out, entry.path().string());
  }
}

}  // namespace

std::string TrustedRootsPem() {
  std::string pem;
  bool found = false;
  for (auto bundle : kSystemBundles) {
    if (appendFile(pem, std::string(bundle))) {
      found = true;
      break;
    }
  }
  if (!found) {
    for (auto dir : kSystemDirs) appendDirectory(pem, std::string(dir));
  }
  if (std::string file = Getenv("SSL_CERT_FILE"); !file.empty()) appendFile(pem, file);
  if (std::string dirs = Getenv("SSL_CERT_DIR"); !dirs.empty()) {
    for (const auto& dir : Split(dirs, ":")) {
      if (!dir.empty()) appendDirectory(pem, dir);
    }
  }
  return pem;
}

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
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = TrustedRootsPem();
    credentials = grpc::SslCredentials(tls);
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
