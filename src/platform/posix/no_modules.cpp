// The static program's stand-ins for the C library's functions that load
// the system's modules (NSS for hosts, services and accounts; dlopen). Those
// modules are built for the system's own C library, not the one linked in,
// and kill the program where they load (Fedora, Ubuntu, RHEL). The link
// sends every call to these (-Wl,--wrap, src/CMakeLists.txt): each fails as
// "not found", so whatever a library tries ends in its own clean error.
// Names resolve through net/resolver.h instead. A test reads the link map
// so that no other path into NSS comes in unseen.

#include <dlfcn.h>
#include <grp.h>
#include <netdb.h>
#include <pwd.h>

#include <cerrno>

extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (res) *res = nullptr;
  return EAI_FAIL;
}

// Nothing to free: the stand-in above hands out no list.
void __wrap_freeaddrinfo(addrinfo*) {}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) { return EAI_FAIL; }

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

hostent* __wrap_gethostbyname2(const char*, int) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

hostent* __wrap_gethostbyaddr(const void*, socklen_t, int) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

int __wrap_gethostbyname_r(const char*, hostent*, char*, size_t, hostent** result, int* herr) {
  *result = nullptr;
  *herr = NO_RECOVERY;
  return ENOENT;
}

int __wrap_gethostbyname2_r(const char*, int, hostent*, char*, size_t, hostent** result, int* herr) {
  *result = nullptr;
  *herr = NO_RECOVERY;
  return ENOENT;
}

int __wrap_gethostbyaddr_r(const void*, socklen_t, int, hostent*, char*, size_t, hostent** result, int* herr) {
  *result = nullptr;
  *herr = NO_RECOVERY;
  return ENOENT;
}

servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }
servent* __wrap_getservbyport(int, const char*) { return nullptr; }

int __wrap_getservbyname_r(const char*, const char*, servent*, char*, size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

passwd* __wrap_getpwuid(uid_t) { return nullptr; }
passwd* __wrap_getpwnam(const char*) { return nullptr; }

int __wrap_getpwuid_r(uid_t, passwd*, char*, size_t, passwd** result) {
  *result = nullptr;
  return 0;
}

int __wrap_getpwnam_r(const char*, passwd*, char*, size_t, passwd** result) {
  *result = nullptr;
  return 0;
}

group* __wrap_getgrgid(gid_t) { return nullptr; }
group* __wrap_getgrnam(const char*) { return nullptr; }

int __wrap_getgrgid_r(gid_t, group*, char*, size_t, group** result) {
  *result = nullptr;
  return 0;
}

int __wrap_getgrnam_r(const char*, group*, char*, size_t, group** result) {
  *result = nullptr;
  return 0;
}

// OpenSSL's loader of engines and provider modules, which a configuration
// file can name.
void* __wrap_dlopen(const char*, int) { return nullptr; }
char* __wrap_dlerror() { return const_cast<char*>("a static program loads no modules"); }
}
