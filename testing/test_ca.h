#pragma once
// A throwaway certificate authority made once per test process, and a
// server certificate from it for 127.0.0.1, localhost and the names the
// proxy stand-in maps (api.morlo.test, idp.morlo.test, tools.morlo.test).
// SSL_CERT_FILE is pointed at the authority so that the program's HTTPS
// client trusts it.

#include <string>

#include "testing/certificates.h"

namespace boost::asio::ssl {
class context;
}

namespace morlo::testing {

// The authority's PEM is also written to caFile.
struct TestCA : Certificates {
  std::string caFile;
};

// Made on first use; sets SSL_CERT_FILE (call before the first HTTPS request).
const TestCA& TestCertificates();

// A TLS server context with the server certificate, for one server.
boost::asio::ssl::context& TestServerTLS();

}  // namespace morlo::testing
