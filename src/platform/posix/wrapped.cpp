// The static program's checks where the libraries it carries do not look,
// each on the way into the C library's own function (-Wl,--wrap,
// src/CMakeLists.txt):
//
// - Memory: gRPC uses what malloc returns unchecked, so memory running out
//   (ulimit -v) would end in SIGSEGV with nothing said. An allocation that
//   fails ends the program with "Error: out of memory", as operator new
//   does (src/platform/posix/resource_limits.cpp).
// - Threads: gRPC counts a thread it could not start (ulimit -u, or memory
//   for its stack) and waits for ever for it to end. A thread that cannot
//   start ends the program with an error, unless the code starting it copes
//   (ThreadsMayFailToStart, base/parallel.h).
// - clone3: container runtimes of before 2021 (Docker before 20.10.10)
//   refuse it with EPERM, where glibc turns to clone only on ENOSYS, so no
//   thread (nor the editor, through posix_spawn) could start there.
//   Refused, it says ENOSYS: glibc then uses clone, as on a kernel without
//   clone3 (before Linux 5.3).

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "base/parallel.h"
#include "resource_limits.h"

struct clone_args;

extern "C" {

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
void* __real_memalign(size_t alignment, size_t size);
void* __real_valloc(size_t size);
int __real_posix_memalign(void** p, size_t alignment, size_t size);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg);
#if defined(__x86_64__)
// glibc's own clone3 call, wrapped on x86-64 only (src/CMakeLists.txt).
int __real___clone3(clone_args* args, size_t size, int (*fn)(void*), void* arg);
#endif

}  // extern "C"

namespace {

void* allocated(void* p) {
  if (!p) morlo::EndExhausted("out of memory");
  return p;
}

// The aligned forms fail with EINVAL too, for an alignment they do not take.
void* alignedAllocated(void* p) {
  if (!p && errno == ENOMEM) morlo::EndExhausted("out of memory");
  return p;
}

// Once refused, always: it is the container's rule.
std::atomic<bool> clone3Refused{false};

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) { return allocated(__real_malloc(size)); }
void* __wrap_calloc(size_t count, size_t size) { return allocated(__real_calloc(count, size)); }

// realloc(p, 0) frees p and may give back no pointer.
void* __wrap_realloc(void* p, size_t size) {
  void* q = __real_realloc(p, size);
  return size == 0 ? q : allocated(q);
}

void* __wrap_aligned_alloc(size_t alignment, size_t size) {
  return alignedAllocated(__real_aligned_alloc(alignment, size));
}
void* __wrap_memalign(size_t alignment, size_t size) { return alignedAllocated(__real_memalign(alignment, size)); }
void* __wrap_valloc(size_t size) { return allocated(__real_valloc(size)); }

int __wrap_posix_memalign(void** p, size_t alignment, size_t size) {
  int rc = __real_posix_memalign(p, alignment, size);
  if (rc == ENOMEM) morlo::EndExhausted("out of memory");
  return rc;
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  int rc = __real_pthread_create(thread, attr, fn, arg);
  if (rc != 0 && !morlo::ThreadsMayFailToStart::Here()) morlo::EndExhausted("cannot start a thread", rc);
  return rc;
}

#if defined(__x86_64__)
// The child never comes back here: glibc's clone3 runs fn on the new stack.
int __wrap___clone3(clone_args* args, size_t size, int (*fn)(void*), void* arg) {
  if (!clone3Refused.load(std::memory_order_relaxed)) {
    int rc = __real___clone3(args, size, fn, arg);
    if (rc != -1 || errno != EPERM) return rc;
    clone3Refused.store(true, std::memory_order_relaxed);
  }
  errno = ENOSYS;
  return -1;
}
#endif

}  // extern "C"
