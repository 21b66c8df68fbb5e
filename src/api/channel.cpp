#include "api/channel.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>

#include "api/status.h"
#include "net/http.h"
#include "net/proxy.h"
#include "net/resolver.h"
#include "platform/files.h"
#include "platform/process.h"
#include "base/strings.h"
#include "net/url.h"
#include "net/trust.h"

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
// roots of its own, even when the check is left to our verifier. It gets this
// one instead, which vouches for nothing: self-signed, valid for one day in
// December 2026, its private key never kept (written to /dev/null when made).
// Making one at run time would cost a key generation on every run.
constexpr const char* kPlaceholderRootPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBszCCAVmgAwIBAgIUNSEfLSZF8gyCF7KUKnnw67v2lS0wCgYIKoZIzj0EAwIw\n"
    "LzEtMCsGA1UEAwwkbW9ybG9jdGwgcGxhY2Vob2xkZXIsIHRydXN0cyBub3RoaW5n\n"
    "MB4XDTI2MTIxNjE0NDcyNVoXDTI2MTIxNzE0NDcyNVowLzEtMCsGA1UEAwwkbW9y\n"
    "bG9jdGwgcGxhY2Vob2xkZXIsIHRydXN0cyBub3RoaW5nMFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAEtGM/BultIoAhzbUZY8fZjKfAWb3OY9Uf68Dmqtqw64LmrVPv\n"
    "NnSCTkNLHhdm6J3Aqq5KH6WwOnnhQh837WIXmKNTMFEwHQYDVR0OBBYEFNDI3Uqy\n"
    "+Lj8JFUktNVZyJCwYLtwMB8GA1UdIwQYMBaAFNDI3Uqy+Lj8JFUktNVZyJCwYLtw\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIgMOUDTOI1R9VCQnJC\n"
    "d1q2zTY43B15UhOenwRQn0/+r2UCIQDL3nUvjc+z0pZ2pwiKRYdqR/kclxYNT6EW\n"
    "F9WHNSKu1g==\n"
    "-----END CERTIFICATE-----\n";

// gRPC takes descriptors as it starts and as it makes its first channel:
// two pollers, each an epoll set and a wakeup eventfd (a pipe of two where
// there is no eventfd), and it aborts where it cannot have them (ulimit -n).
// Those it takes later (sockets) fail a call with an error. So as many as it
// may take then must be free before it is asked for the channel.
constexpr int kGrpcDescriptors = 6;

Result<> descriptorsForGrpc() {
  int failure = DescriptorShortage(kGrpcDescriptors);
  if (failure == 0) return {};
  return Fail(SystemError("cannot connect to", "the API server", failure));
}

}  // namespace

Result<std::optional<http::Proxy>> ProxyFor(const std::string& target, const Environment& env, std::string* why) {
  // As grpc-go sees it: an https URL, with --insecure too.
  http::URL url;
  url.scheme = "https";
  url.host = target;
  return http::ProxySettings::FromEnvironment(env).For(url, why);
}

std::string ProxyFailureText(std::string message, const http::Proxy& proxy, const std::string& target) {
  // The proxy's name did not resolve (the rest already worded as ours).
  const std::string unresolved = "DNS resolution failed for " + proxy.Address() + ": ";
  if (message.starts_with(unresolved)) {
    return proxy.DialFailed("dial tcp: " + ResolutionText(std::move(message)).substr(unresolved.size()));
  }
  // "...; last error: UNKNOWN: ipv4:127.0.0.1:3128: <what>"
  const std::string_view last = "last error: ";
  size_t at = message.find(last);
  if (at == std::string::npos) return message;
  size_t address = message.find(':', message.find(' ', at + last.size()) + 1);
  size_t what = address == std::string::npos ? address : message.find(": ", message.find(':', address + 1) + 1);
  if (what == std::string::npos) return message;
  std::string_view rest = std::string_view(message).substr(what + 2);
  const std::string_view refused = "HTTP proxy returned response code ";
  const std::string_view unreachable = "Failed to connect to remote host: ";
  if (rest.starts_with(refused)) {
    int status = std::atoi(std::string(rest.substr(refused.size())).c_str());
    return proxy.Refused(target, status, http::StandardReason(status));
  }
  if (rest.starts_with(unreachable)) {
    return proxy.DialFailed("dial tcp " + proxy.Address() + ": connect: " + ToLower(rest.substr(unreachable.size())));
  }
  // The handshake through the proxy, CONNECT and TLS, ran out of gRPC's
  // time for connecting.
  if (rest == "FD Shutdown" || rest.starts_with("Deadline Exceeded") || rest.starts_with("Timeout occurred")) {
    return proxy.NoTunnel(target, "20s");
  }
  return message;
}

std::function<std::string(std::string)> ProxyFailureWording(const std::string& target, const Environment& env) {
  auto proxy = ProxyFor(target, env);
  if (!proxy || !*proxy) return nullptr;
  return [proxy = **proxy, target](std::string message) { return ProxyFailureText(std::move(message), proxy, target); };
}

Result<std::shared_ptr<grpc::Channel>> Dial(const std::string& target, bool insecure, const Environment& env) {
  std::string why;
  auto proxy = ProxyFor(target, env, &why);
  if (!proxy) return Fail(proxy.error());
  env.Debug([&] {
    return "API server " + http::RedactedAddress(target) + (insecure ? ", plaintext (--insecure)" : ", TLS") +
           (*proxy ? ", through proxy " + (*proxy)->Redacted() + " (" + why + ")" : ", direct (" + why + ")");
  });
  if (auto free = descriptorsForGrpc(); !free) return Fail(free.error());
  static std::once_flag once;
  std::call_once(once, [] {
    // The call's status carries every failure; gRPC's and protobuf's own log
    // lines would only repeat it on standard error, or show what a server sent.
    gpr_set_log_function([](gpr_log_func_args*) {});
    // Names resolve through c-ares whatever the environment asks: gRPC's
    // native resolver is glibc's getaddrinfo, whose modules a static
    // program cannot load. gRPC reads this as it starts; c-ares is its
    // choice when the variable is unset or empty. Set, the variable is
    // replaced in place, which leaves the environment's array as it is for
    // any thread reading it.
    if (std::string chosen = ProcessVariable("GRPC_DNS_RESOLVER"); !chosen.empty() && !EqualFold(chosen, "ares")) {
      SetProcessVariable("GRPC_DNS_RESOLVER", "ares");
    }
    google::protobuf::SetLogHandler(nullptr);
    // gRPC stays up until the process ends, as the connection does. Shutting
    // it down with the last channel ends its threads while the process exits,
    // and a thread ending then leaves OpenSSL's per-thread state unfreed.
    grpc_init();
  });
  grpc::ChannelArguments args;
  // gRPC refuses answers over 4 MiB by default; the platform's lists grow past that.
  args.SetMaxReceiveMessageSize(-1);
  // Its lookups wait no longer than resolv.conf allows (gRPC's own bound is
  // two minutes).
  args.SetInt(GRPC_ARG_DNS_ARES_QUERY_TIMEOUT_MS, net::LookupBoundMilliseconds());
  // gRPC core would choose a proxy itself, from grpc_proxy, https_proxy,
  // http_proxy, no_grpc_proxy and no_proxy of the process: not the rule of
  // the run's environment. Its choosing is off; where our rule names a proxy,
  // the channel dials the proxy and asks it for a tunnel to the target, as
  // gRPC's own choice would have it do. gRPC would also send the proxy URL's
  // user information undecoded, and drop a proxy whose password holds "@".
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  std::string dialed = target;
  if (*proxy) {
    dialed = "dns:///" + (*proxy)->Address();
    args.SetString("grpc.http_connect_server", target);
    if (std::string authorization = (*proxy)->Authorization(); !authorization.empty()) {
      args.SetString("grpc.http_connect_headers", "Proxy-Authorization:" + authorization);
    }
    // The server's name stays the one in :authority and the one its
    // certificate must carry.
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, target);
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (insecure) {
    credentials = grpc::InsecureChannelCredentials();
  } else {
    gx::TlsChannelCredentialsOptions options;
    // Our verifier is the only check; gRPC's would load the system's roots.
    options.set_verify_server_certs(false);
    options.set_certificate_provider(std::make_shared<gx::StaticDataCertificateProvider>(kPlaceholderRootPem));
    options.watch_root_certs();
    options.set_certificate_verifier(gx::ExternalCertificateVerifier::Create<ServerVerifier>(tls::NewTrustStore(env)));
    credentials = gx::TlsCredentials(options);
  }
  return grpc::CreateCustomChannel(dialed, credentials, args);
}

}  // namespace morlo::api

#if defined(__SANITIZE_ADDRESS__)
// c-ares 1.18 leaks a few bytes per name it finds in /etc/hosts ("localhost"),
// seen only as far as ares_strdup since c-ares keeps no frame pointers;
// not ours to fix, and it would fail every sanitizer run that dials by name.
extern "C" const char* __lsan_default_suppressions() { return "leak:ares_strdup\n"; }
#endif
