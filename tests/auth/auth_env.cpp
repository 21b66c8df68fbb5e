// The per-run test CA is made before any test so that the program's one
// HTTPS client, made on first use, trusts it.
#include <gtest/gtest.h>

#include "support/test_ca.h"

namespace {

class CertificatesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { morlo::testing::TestCertificates(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CertificatesEnvironment);

}  // namespace
