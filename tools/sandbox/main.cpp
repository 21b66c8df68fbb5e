// morloctl-sandbox: a local Morlo platform for trying morloctl and for
// end-to-end runs. An API server over TLS with sample data that commands
// change, and an identity provider with one service account, both on
// 127.0.0.1 and trusting a throwaway certificate authority.

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/crypto.h"
#include "platform/files.h"
#include "sample_data.h"
#include "testing/api_standin.h"
#include "testing/idp.h"
#include "testing/test_ca.h"

namespace {

// Runs the whole platform inside one process and parks the main thread until it is told to stop.
// Options are read first, then SIGINT and SIGTERM are blocked, then the identity provider and the
// API server are built and filled. Only after that are their addresses and the login published, so
// whoever reads the exports finds the sample data already added.
constexpr const char* kUsage =
    "usage: morloctl-sandbox [--env-file FILE] [--applications N] [--deployments N] [--plaintext]\n"
    "  Runs until interrupted. --env-file writes the environment as shell exports (owner-only).\n"
    "  --plaintext serves the API without TLS (use morloctl --insecure).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string envFile;
  int applications = 0, deployments = 0;
  bool plaintext = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value fails this test and ends in the usage branch with
    // status 2. The counts go through atoi, so "--applications x" yields 0, the default.
    if (a == "--env-file" && i + 1 < argc) envFile = argv[++i];
    else if (a == "--applications" && i + 1 < argc) applications = std::atoi(argv[++i]);
    else if (a == "--deployments" && i + 1 < argc) deployments = std::atoi(argv[++i]);
    else if (a == "--plaintext") plaintext = true;
    else {
      std::cerr << kUsage;
      return a == "-h" || a == "--help" ? 0 : 2;
    }
  }

  // Signals are taken by sigwait below, not by a handler.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Must come before the servers are built: threads inherit the mask of the thread that creates
  // them, and sigwait needs its signals blocked. Unblocked, Ctrl-C would kill the process by
  // default action.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const auto& ca = morlo::testing::TestCertificates();
  auto tls = std::make_shared<morlo::testing::Certificates>(ca);

  // No built-in password: a fresh one each run.
  auto secret = morlo::RandomBytes(18);
  if (!secret) {
    std::cerr << secret.error().What() << "\n";
    return 1;
  }
  const std::string username = "sandbox-ci";
  // 18 bytes encode to exactly 24 characters without padding, and the URL alphabet needs no
  // quoting in the shell exports.
  const std::string password = morlo::Base64URLEncode(*secret);

  morlo::testing::IdentityProvider idp;
  idp.AddServiceAccount(username, password);
  morlo::testing::ApiStandin api({.tls = plaintext ? nullptr : tls,
                                  .authorize = nullptr,
                                  .applicationResource = morlo::sandbox::ApplicationDocument,
                                  .deploymentResource = morlo::sandbox::DeploymentDocument});
  morlo::sandbox::AddSampleData(api, applications, deployments);

  std::string exports = "export MORLOCTL_IDP_URL=" + idp.BaseURL() + "\nexport SSL_CERT_FILE=" + ca.caFile +
                        "\nexport MORLOCTL_SANDBOX_SERVER=" + api.Address() +
                        "\nexport MORLOCTL_SANDBOX_USERNAME=" + username +
                        "\nexport MORLOCTL_SANDBOX_PASSWORD=" + password + "\n";
  if (!envFile.empty()) {
    // Mode 0600 because the exports hold the password.
    if (auto r = morlo::WriteFileAtomic(envFile, exports, 0600); !r) {
      std::cerr << r.error().What() << "\n";
      return 1;
    }
  }
  // Flushed since sigwait blocks next, and piped output would otherwise sit in the buffer.
  std::cout << "The Morlo sandbox is running. In another shell:\n\n"
            << exports << "\n  morloctl --server $MORLOCTL_SANDBOX_SERVER --username $MORLOCTL_SANDBOX_USERNAME"
            << " --password $MORLOCTL_SANDBOX_PASSWORD get apps\n\nStop it with Ctrl-C.\n"
            << std::flush;

  int sig = 0;
  // Either signal ends the run with status 0; returning destroys the API server before the
  // identity provider.
  sigwait(&stop, &sig);
  std::cout << "stopping\n";
  return 0;
}
