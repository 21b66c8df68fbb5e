#include "api/channel.h"

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_set>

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

// The certificates gathered so far, each once: the system bundle and the
// certificate directories commonly hold the same ones, and each copy would
// be parsed again by every handshake.
struct Roots {
  std::string pem;
  std::unordered_set<std::string> certificates;
  std::unordered_set<std::string> files;

  // Adds the certificate blocks of a PEM text; keys and other blocks are left out.
  void addPem(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (size_t pos = text.find(kBegin); pos != std::string_view::npos; pos = text.find(kBegin, pos)) {
      size_t end = text.find(kEnd, pos);
      if (end == std::string_view::npos) break;
      end += kEnd.size();
      auto [it, added] = certificates.emplace(text.substr(pos, end - pos));
      if (added) pem += *it + "\n";
      pos = end;
    }
  }

  bool addFile(const std::string& path) {
    if (files.count(path)) return true;
    auto content = ReadFile(path);
    if (!content) return false;
    files.insert(path);
    addPem(*content);
    return true;
  }

  // Links to another entry of the same directory (the hash names) are skipped:
  // their target is read under its own name.
  void addDirectory(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_symlink(ec)) {
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.native().find('/') == std::string::npos) continue;
      }
      if (entry.is_regular_file(ec)) addFile(entry.path().string());
    }
  }
};

}  // namespace

std::string TrustedRootsPem() {
  Roots roots;
  bool found = false;
  for (auto bundle : kSystemBundles) {
    if (roots.addFile(std::string(bundle))) {
      found = true;
      break;
    }
  }
  if (!found) {
    for (auto dir : kSystemDirs) roots.addDirectory(std::string(dir));
  }
  if (std::string file = Getenv("SSL_CERT_FILE"); !file.empty()) roots.addFile(file);
  if (std::string dirs = Getenv("SSL_CERT_DIR"); !dirs.empty()) {
    for (const auto& dir : Split(dirs, ":")) {
      if (!dir.empty()) roots.addDirectory(dir);
    }
  }
  return std::move(roots.pem);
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
