// The system's roots on Windows: its certificate stores, looked up by
// subject name as a chain asks for its issuer. Opening the ROOT store costs
// a tenth of a second under wine (its first opening in a process imports
// the host's roots) and decoding all of it more, so nothing is opened until
// a verification needs a root the store lacks, and only the roots of that
// name are decoded.

#include <windows.h>
// After windows.h; before OpenSSL's headers, which take back the names
// X509_NAME and its like that it defines as macros.
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "net/system_roots.h"

namespace morlo::tls {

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

// The stores one trust store looks roots up in, opened at its first lookup.
// Lookups may come from several threads at once.
class SystemStores {
 public:
  SystemStores() = default;
  SystemStores(const SystemStores&) = delete;
  SystemStores& operator=(const SystemStores&) = delete;
  ~SystemStores() {
    if (roots_) ::CertCloseStore(roots_, 0);
    if (disallowed_) ::CertCloseStore(disallowed_, 0);
  }

  HCERTSTORE Roots() {
    std::call_once(opened_, [this] {
      roots_ = openSystemStore(L"ROOT");
      disallowed_ = openSystemStore(L"Disallowed");
    });
    return roots_;
  }

  // Whether the system distrusts cert explicitly (its Disallowed store
  // holds it), as it does roots it withdrew that older systems still keep.
  bool Distrusts(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!disallowed_ || !::CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return false;
    CRYPT_HASH_BLOB blob{size, hash};
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(disallowed_, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (!found) return false;
    ::CertFreeCertificateContext(found);
    return true;
  }

 private:
  std::once_flag opened_;
  HCERTSTORE roots_ = nullptr;
  HCERTSTORE disallowed_ = nullptr;
};

// Whether the store lets the root vouch for TLS servers: its properties may
// narrow its purposes (the certificate's own extensions are OpenSSL's to check).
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

int newItem(X509_LOOKUP* lookup) {
  auto* stores = new (std::nothrow) SystemStores;
  if (!stores) return 0;
  X509_LOOKUP_set_method_data(lookup, stores);
  return 1;
}

void freeItem(X509_LOOKUP* lookup) { delete static_cast<SystemStores*>(X509_LOOKUP_get_method_data(lookup)); }

// Adds every root of the stores named `name` that may serve TLS to the
// store (OpenSSL picks among them the one that signed) and names one of
// them in ret.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* stores = static_cast<SystemStores*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || !stores || !store) return 0;
  HCERTSTORE roots = stores->Roots();
  if (!roots) return 0;
  // The stores compare names as encoded, as a chain repeats its issuer's.
  unsigned char* der = nullptr;
  int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return 0;
  CERT_NAME_BLOB blob{static_cast<DWORD>(length), der};
  bool added = false;
  ERR_set_mark();
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertFindCertificateInStore(roots, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &blob, cert))) {
    if (!servesTls(cert) || stores->Distrusts(cert)) continue;
    const unsigned char* p = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
    if (x509 && X509_STORE_add_cert(store, x509) == 1) added = true;
    X509_free(x509);
  }
  ERR_pop_to_mark();  // a root OpenSSL cannot read concerns no one
  OPENSSL_free(der);
  if (!added) return 0;
  // ret names what the store holds without a reference of its own: the
  // caller takes one, as from OpenSSL's own lookups.
  int found = 0;
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* root = held ? X509_OBJECT_get0_X509(held) : nullptr;
  if (root && X509_OBJECT_set1_X509(ret, root) == 1) {
    X509_free(root);
    found = 1;
  }
  X509_STORE_unlock(store);
  return found;
}

X509_LOOKUP_METHOD* systemStoresMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("the system's certificate stores");
    if (m && (X509_LOOKUP_meth_set_new_item(m, newItem) != 1 || X509_LOOKUP_meth_set_free(m, freeItem) != 1 ||
              X509_LOOKUP_meth_set_get_by_subject(m, bySubject) != 1)) {
      X509_LOOKUP_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

}  // namespace

SystemRoots AddSystemRoots(X509_STORE* store) {
  if (X509_LOOKUP_METHOD* method = systemStoresMethod()) X509_STORE_add_lookup(store, method);
  return {.shown = ", certificate store ROOT (current user and local machine)"};
}

}  // namespace morlo::tls
