// The per-run test CA is made before any test so that the HTTPS clients the
// tests make, which read the process's SSL_CERT_FILE, trust it.
#include <gtest/gtest.h>

#include "testing/test_ca.h"

namespace {

class CertificatesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { morlo::testing::TestCertificates(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CertificatesEnvironment);

}  // namespace
