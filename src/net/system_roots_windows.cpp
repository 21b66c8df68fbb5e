// The system's roots on Windows: its certificate stores (platform/root_store.h),
// looked up by subject name as a chain asks for its issuer. Nothing is
// opened until a verification needs a root the store lacks, and only the
// roots of that name are decoded.

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <new>

#include "net/system_roots.h"
#include "platform/root_store.h"

namespace morlo::tls {

namespace {

int newItem(X509_LOOKUP* lookup) {
  auto* stores = new (std::nothrow) SystemRootStore;
  if (!stores) return 0;
  X509_LOOKUP_set_method_data(lookup, stores);
  return 1;
}

void freeItem(X509_LOOKUP* lookup) { delete static_cast<SystemRootStore*>(X509_LOOKUP_get_method_data(lookup)); }

// Adds every root of the stores named `name` that may serve TLS to the
// store (OpenSSL picks among them the one that signed) and names one of
// them in ret.
int bySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* stores = static_cast<SystemRootStore*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || !stores || !store) return 0;
  unsigned char* der = nullptr;
  int length = i2d_X509_NAME(name, &der);
  if (length <= 0) return 0;
  auto roots = stores->RootsNamed(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
  OPENSSL_free(der);
  bool added = false;
  ERR_set_mark();
  for (const std::string& encoded : roots) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(encoded.data());
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(encoded.size()));
    if (x509 && X509_STORE_add_cert(store, x509) == 1) added = true;
    X509_free(x509);
  }
  ERR_pop_to_mark();  // a root OpenSSL cannot read concerns no one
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
