#pragma once
// The certificates TLS trusts, for the API connection and HTTPS alike.
//
// Decoding the system's whole bundle costs tens of milliseconds on every run,
// for one server certificate. The store instead looks roots up by the issuer
// name a chain asks for in the system's hashed certificate directory (on
// Windows, in its certificate stores), so only the roots a handshake needs
// are read.

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "base/env.h"
#include "base/error.h"

namespace morlo::tls {

struct StoreFree {
  void operator()(X509_STORE* store) const;
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// A new store of trusted roots: the system's hashed certificate directory
// (its bundle where the system keeps none; on Windows the ROOT certificate
// store, opened at the first lookup), then what `env` adds: the file named
// by SSL_CERT_FILE and the directories of SSL_CERT_DIR (separated as PATH's
// are: ':', ';' on Windows). A directory with hash names is looked up on
// demand as OpenSSL does; one without is read whole. Unreadable files are
// skipped.
TrustStore NewTrustStore(const Environment& env);

// Checks a server's chain (PEM, leaf first, then what the server sent with
// it) as a TLS client does: it leads to a trusted root, every certificate is
// within its validity dates and allowed to serve TLS, and host (a name or an
// IP address, brackets allowed) stands among the leaf's subject alternative
// names; a name found only in the subject's common name is refused. Errors
// read "tls: failed to verify certificate: " and the reason.
Result<> VerifyServerChain(X509_STORE* store, std::string_view pemChain, std::string_view host);

// Host-name checks of OpenSSL as VerifyServerChain makes them, for a client
// that lets OpenSSL check the name: alternative names only, wildcards only as
// a whole first label.
unsigned int HostCheckFlags();

}  // namespace morlo::tls
