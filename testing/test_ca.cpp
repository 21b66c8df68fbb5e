#include "testing/test_ca.h"
#include "testing/process.h"

#include <stdlib.h>

#include <boost/asio/ssl.hpp>
#include <filesystem>
#include <fstream>

namespace morlo::testing {
namespace {

TestCA Make() {
  TestCA out;
  // The .test names resolve nowhere: only the proxy stand-in reaches them.
  static_cast<Certificates&>(out) = Certificates::Generate({"127.0.0.1", "localhost", "api.morlo.test", "idp.morlo.test", "tools.morlo.test"});
  auto dir = std::filesystem::temp_directory_path() / ("morlo-test-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  out.caFile = (dir / "ca.pem").string();
  std::ofstream(out.caFile) << out.caPem;
  morlo::testing::SetEnv("SSL_CERT_FILE", out.caFile.c_str());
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
    ctx->use_certificate_chain(boost::asio::buffer(ca.certPem));
    ctx->use_private_key(boost::asio::buffer(ca.keyPem), boost::asio::ssl::context::pem);
    return ctx;
  }();
  return *tls;
}

}  // namespace morlo::testing
