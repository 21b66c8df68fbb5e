// The system's certificate stores. Opening the ROOT store costs a tenth of
// a second under wine (its first opening in a process imports the host's
// roots), so nothing is opened until a lookup needs it.

#include "platform/root_store.h"

#include "platform/windows/wide.h"
// After windows.h.
#include <wincrypt.h>

#include <cstring>
#include <mutex>

namespace morlo {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A system store opened to be read: the current user's, which on Windows
// (and wine) holds the local machine's as well; the local machine's alone
// where the user's cannot be had.
HCERTSTORE openSystemStore(const wchar_t* name) {
  for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    if (HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name)) {
      return store;
    }
  }
  return nullptr;
}

// Whether the store lets the root vouch for TLS servers: its properties may
// narrow its purposes (the certificate's own extensions are the TLS code's to check).
bool servesTls(PCCERT_CONTEXT cert) {
  DWORD size = 0;
  ::SetLastError(0);  // the answer is told apart by the error a success leaves
  if (!::CertGetEnhancedKeyUsage(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
    return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);  // no such property: any purpose
  }
  std::vector<CERT_ENHKEY_USAGE> buffer(size / sizeof(CERT_ENHKEY_USAGE) + 1);
  size = static_cast<DWORD>(buffer.size() * sizeof(CERT_ENHKEY_USAGE));
  CERT_ENHKEY_USAGE* usage = buffer.data();
  if (!::CertGetEnhancedKeyUsage(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

}  // namespace

struct SystemRootStore::Stores {
  std::once_flag opened;
  HCERTSTORE roots = nullptr;
  HCERTSTORE disallowed = nullptr;

  ~Stores() {
    if (roots) ::CertCloseStore(roots, 0);
    if (disallowed) ::CertCloseStore(disallowed, 0);
  }

  // Whether the system distrusts cert explicitly (its Disallowed store
  // holds it), as it does roots it withdrew that older systems still keep.
  bool Distrusts(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!disallowed || !::CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return false;
    CRYPT_HASH_BLOB blob{size, hash};
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(disallowed, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!found) return false;
    ::CertFreeCertificateContext(found);
    return true;
  }
};

SystemRootStore::SystemRootStore() : stores_(std::make_unique<Stores>()) {}
SystemRootStore::~SystemRootStore() = default;

std::vector<std::string> SystemRootStore::RootsNamed(std::string_view subjectDer) {
  std::call_once(stores_->opened, [this] {
    stores_->roots = openSystemStore(L"ROOT");
    stores_->disallowed = openSystemStore(L"Disallowed");
  });
  std::vector<std::string> found;
  if (!stores_->roots) return found;
  // The stores compare names as encoded, as a chain repeats its issuer's.
  std::string name(subjectDer);
  CERT_NAME_BLOB blob{static_cast<DWORD>(name.size()), reinterpret_cast<BYTE*>(name.data())};
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertFindCertificateInStore(stores_->roots, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &blob, cert))) {
    if (!servesTls(cert) || stores_->Distrusts(cert)) continue;
    found.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  }
  return found;
}

}  // namespace morlo
