// The trust store on Windows: the system's roots from its certificate
// stores, looked up as a chain asks for them, and SSL_CERT_FILE and
// SSL_CERT_DIR with drive letters. The roots go into the current user's
// stores, which under wine are the prefix's registry (Windows itself asks
// the user before a root enters them).

#include <windows.h>
// After windows.h; before OpenSSL's headers.
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/trust.h"
#include "testing/certificates.h"
#include "testing/process.h"

namespace morlo::tls {
namespace {

using testing::Certificates;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const std::string kNoIssuer = "tls: failed to verify certificate: unable to get local issuer certificate";

std::vector<unsigned char> derOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) throw std::runtime_error("not a certificate");
  std::vector<unsigned char> der(i2d_X509(cert.get(), nullptr));
  unsigned char* p = der.data();
  i2d_X509(cert.get(), &p);
  return der;
}

// The PEM text's certificates, one text each.
std::vector<std::string> splitChain(const std::string& pem) {
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  std::vector<std::string> certs;
  for (size_t at = pem.find(begin); at != std::string::npos;) {
    size_t next = pem.find(begin, at + begin.size());
    certs.push_back(pem.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return certs;
}

HCERTSTORE openUserStore(const wchar_t* name) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
  if (!store) throw std::runtime_error("cannot open a system store: " + std::to_string(::GetLastError()));
  return store;
}

// Writes what changed (wine's registry stores keep it until then) and closes.
void commitAndClose(HCERTSTORE store) {
  bool ok = ::CertControlStore(store, CERT_STORE_CTRL_COMMIT_FORCE_FLAG, CERT_STORE_CTRL_COMMIT, nullptr);
  ::CertCloseStore(store, 0);
  if (!ok) throw std::runtime_error("cannot write a system store: " + std::to_string(::GetLastError()));
}

// Removes the throwaway authorities a stopped run left in the user's
// stores: all have one name, and one of another key would shadow the
// authority a test puts elsewhere.
void removeThrowawayAuthorities() {
  for (const wchar_t* name : {L"ROOT", L"Disallowed"}) {
    HCERTSTORE store = openUserStore(name);
    for (const wchar_t* subject : {L"morlo throwaway test CA", L"morlo throwaway intermediate CA"}) {
      while (PCCERT_CONTEXT found =
                 ::CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_STR_W, subject, nullptr)) {
        if (!::CertDeleteCertificateFromStore(found)) break;
      }
    }
    commitAndClose(store);
  }
}

class SystemRoots : public ::testing::Test {
 protected:
  void SetUp() override { removeThrowawayAuthorities(); }
};

// A certificate in one of the current user's system stores while the
// object lives, with the purpose the store grants it where given (the
// empty text: none).
class InUserStore {
 public:
  InUserStore(const wchar_t* store, const std::string& pem, std::optional<std::string> purpose = {})
      : store_(store), der_(derOf(pem)) {
    HCERTSTORE s = openUserStore(store_);
    PCCERT_CONTEXT added = nullptr;
    bool ok = ::CertAddEncodedCertificateToStore(s, kEncoding, der_.data(), static_cast<DWORD>(der_.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (ok && purpose) {
      char* oid = purpose->data();
      CERT_ENHKEY_USAGE usage{purpose->empty() ? 0u : 1u, &oid};
      ok = ::CertSetEnhancedKeyUsage(added, &usage);
    }
    if (added) ::CertFreeCertificateContext(added);
    commitAndClose(s);
    if (!ok) throw std::runtime_error("cannot add a certificate to a system store");
  }
  ~InUserStore() { Remove(); }
  InUserStore(const InUserStore&) = delete;
  InUserStore& operator=(const InUserStore&) = delete;

  void Remove() {
    if (der_.empty()) return;
    PCCERT_CONTEXT mine = ::CertCreateCertificateContext(kEncoding, der_.data(), static_cast<DWORD>(der_.size()));
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (mine && ::CertGetCertificateContextProperty(mine, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
      HCERTSTORE s = openUserStore(store_);
      CRYPT_HASH_BLOB blob{size, hash};
      while (PCCERT_CONTEXT found =
                 ::CertFindCertificateInStore(s, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr)) {
        if (!::CertDeleteCertificateFromStore(found)) break;
      }
      commitAndClose(s);
    }
    if (mine) ::CertFreeCertificateContext(mine);
    der_.clear();
  }

 private:
  const wchar_t* store_;
  std::vector<unsigned char> der_;
};

TEST_F(SystemRoots, ChainsThatEndInTheStores) {
  struct Case {
    const char* name;
    bool intermediate;                   // the authority signs an intermediate, which signs the leaf
    bool sendIntermediate;               // else the intermediate stands in ROOT beside the authority
    std::optional<std::string> purpose;  // what ROOT grants the authority; unset: all; empty: none
    bool distrusted;                     // the authority stands in Disallowed as well
    bool accepted;
  } cases[] = {
      {"the leaf alone", false, false, {}, false, true},
      {"leaf and intermediate sent", true, true, {}, false, true},
      {"the intermediate in ROOT as well", true, false, {}, false, true},
      {"authority for TLS servers only", false, false, szOID_PKIX_KP_SERVER_AUTH, false, true},
      {"authority for code signing only", false, false, szOID_PKIX_KP_CODE_SIGNING, false, false},
      {"authority for no purpose", false, false, "", false, false},
      {"authority distrusted", false, false, {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Certificates certs = Certificates::Make({.intermediate = c.intermediate});
    std::vector<std::string> chain = splitChain(certs.certPem);
    ASSERT_EQ(chain.size(), c.intermediate ? 2u : 1u);
    std::string sent = c.sendIntermediate ? certs.certPem : chain[0];

    {
      InUserStore root(L"ROOT", certs.caPem, c.purpose);
      std::optional<InUserStore> intermediate, distrusted;
      if (c.intermediate && !c.sendIntermediate) intermediate.emplace(L"ROOT", chain[1]);
      if (c.distrusted) distrusted.emplace(L"Disallowed", certs.caPem);
      TrustStore store = NewTrustStore(Environment::Of({}));
      auto result = VerifyServerChain(store.get(), sent, "localhost");
      if (c.accepted) {
        EXPECT_TRUE(result) << result.error().What();
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().What(), kNoIssuer);
      }
    }
    // Gone from the stores, it is trusted no more.
    TrustStore store = NewTrustStore(Environment::Of({}));
    auto result = VerifyServerChain(store.get(), sent, "localhost");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().What(), kNoIssuer);
  }
}

TEST_F(SystemRoots, OpenedOnlyWhenAVerificationAsks) {
  Certificates certs = Certificates::Generate();
  // Made before the root is there: the stores are read at the first lookup,
  // not when the store is made.
  TrustStore store = NewTrustStore(Environment::Of({}));
  InUserStore root(L"ROOT", certs.caPem);
  auto result = VerifyServerChain(store.get(), certs.certPem, "localhost");
  EXPECT_TRUE(result) << result.error().What();
}

TEST_F(SystemRoots, TheStoresOwnRootsAreFound) {
  // A root the system had already (under wine, one of the host's), as the
  // last link of a chain: verified through the lookup alone.
  HCERTSTORE roots = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
  ASSERT_NE(roots, nullptr);
  std::unique_ptr<X509, decltype(&X509_free)> root(nullptr, X509_free);
  for (PCCERT_CONTEXT c = nullptr; !root && (c = ::CertEnumCertificatesInStore(roots, c));) {
    const unsigned char* p = c->pbCertEncoded;
    root.reset(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
    bool usable = root && X509_self_signed(root.get(), 1) == 1 &&
                  X509_cmp_current_time(X509_get0_notBefore(root.get())) < 0 &&
                  X509_cmp_current_time(X509_get0_notAfter(root.get())) > 0;
    if (!usable) root.reset();
    if (root) ::CertFreeCertificateContext(c);
  }
  ::CertCloseStore(roots, 0);
  ASSERT_NE(root, nullptr) << "no root in the store";
  TrustStore store = NewTrustStore(Environment::Of({}));
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), root.get(), nullptr), 1);
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  // A throwaway authority is no root of the system's.
  Certificates certs = Certificates::Generate();
  auto result = VerifyServerChain(store.get(), certs.certPem, "localhost");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().What(), kNoIssuer);
}

TEST_F(SystemRoots, CertificateDirectoriesWithDriveLetters) {
  // One authority per store: all have one name, and OpenSSL looks no
  // further than the first place that holds a name.
  struct Case {
    const char* name;
    int holder;   // which of the two directories holds the authority; -1: neither
    bool hashed;  // under its hash name, else read whole
    bool accepted;
  } cases[] = {
      {"the first of two, read whole", 0, false, true},
      {"the second of two, read whole", 1, false, true},
      {"the first of two, by its hash name", 0, true, true},
      {"the second of two, by its hash name", 1, true, true},
      {"neither", -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Certificates certs = Certificates::Generate();
    testing::TempDir dirs[2];
    for (int i = 0; i < 2; ++i) {
      if (i == c.holder) {
        dirs[i].Write(c.hashed ? testing::HashedName(certs.caPem) : "authority.pem", certs.caPem);
      } else {
        dirs[i].Write("notes.txt", "no certificates\n");
      }
    }
    ASSERT_EQ(dirs[0].path().substr(1, 2), ":\\") << dirs[0].path();
    TrustStore store = NewTrustStore(Environment::Of({{"SSL_CERT_DIR", dirs[0].path() + ";" + dirs[1].path()}}));
    auto result = VerifyServerChain(store.get(), certs.certPem, "localhost");
    if (c.accepted) {
      EXPECT_TRUE(result) << result.error().What();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().What(), kNoIssuer);
    }
  }
}

TEST_F(SystemRoots, CertificateFileWithADriveLetter) {
  Certificates certs = Certificates::Generate();
  testing::TempDir dir, other;
  std::string file = dir.Write("bundle.pem", certs.caPem);
  ASSERT_EQ(file.substr(1, 2), ":\\") << file;
  std::vector<std::string> lines;
  Environment env = Environment::Of({{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", other.path()}});
  env.debug = [&](const std::string& line) { lines.push_back(line); };
  TrustStore store = NewTrustStore(env);
  auto result = VerifyServerChain(store.get(), certs.certPem, "localhost");
  EXPECT_TRUE(result) << result.error().What();
  // What was used, and none of OpenSSL's places on other systems.
  EXPECT_EQ(lines, std::vector<std::string>{"TLS roots: the system's, certificate store ROOT (current user and local "
                                            "machine); SSL_CERT_FILE " + file + "; SSL_CERT_DIR " + other.path()});
}

}  // namespace
}  // namespace morlo::tls
