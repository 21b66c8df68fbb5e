#include "resource_limits.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morlo {

namespace {

// Linux's default stack limit, under which the program is tried.
constexpr size_t kUsualStack = size_t{8} << 20;

// Thread stacks under a limit on the address space (ulimit -v; the entry
// point refuses to start under too small a one). glibc gives each thread the
// stack limit (8 MiB by default) in address space, and a thread that cannot
// start ends the program; none of ours or gRPC's needs that much.
constexpr size_t kLimitedThreadStack = size_t{1} << 20;

void outOfMemory() { EndExhausted("out of memory"); }

bool limited(int resource, rlim_t below = RLIM_INFINITY) {
  struct rlimit limit;
  return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < below;
}

// Memory that runs out ends the process with an error, wherever it ran out:
// much of what allocates (the RPC library's threads, functions that may not
// throw) could only abort on the exception. Threads get stacks of their own
// size, whatever the stack limit: glibc would give each the limit itself
// (ulimit -s 80: 80 KiB), which gRPC's threads overflow.
__attribute__((constructor(101))) void prepareForLimits() {
  std::set_new_handler(outOfMemory);
  size_t stack = 0;
  if (limited(RLIMIT_AS)) {
    stack = kLimitedThreadStack;
  } else if (limited(RLIMIT_STACK, kUsualStack)) {
    stack = kUsualStack;
  }
  if (stack == 0) return;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, stack) == 0) ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
}

struct Call {
  int (*fn)(void*);
  void* arg;
};
Call call;

void runAndExit() { std::exit(call.fn(call.arg)); }

}  // namespace

void EndExhausted(std::string_view what, int errnum) {
  char text[256];
  size_t n = 0;
  auto add = [&](std::string_view s) {
    s = s.substr(0, sizeof text - 1 - n);
    std::memcpy(text + n, s.data(), s.size());
    n += s.size();
  };
  add("Error: ");
  add(what);
  if (errnum != 0) {
    add(": ");
    size_t start = n;
    const char* description = ::strerrordesc_np(errnum);
    add(description ? description : "unknown error");
    // As the program writes the system's texts elsewhere (platform/files.h).
    if (n > start && text[start] >= 'A' && text[start] <= 'Z') text[start] = static_cast<char>(text[start] - 'A' + 'a');
  }
  add("\n");
  (void)!::write(STDERR_FILENO, text, n);
  ::_exit(1);
}

int RunOnUsualStack(int (*fn)(void*), void* arg) {
  if (!limited(RLIMIT_STACK, kUsualStack)) return fn(arg);
  // A page below it stays unmapped for access, so that running past the
  // end faults as the kernel's own stack would.
  size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, guard + kUsualStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
  if (map == MAP_FAILED) EndExhausted("out of memory");
  ::mprotect(map, guard, PROT_NONE);
  ucontext_t context;
  if (::getcontext(&context) != 0) EndExhausted("cannot switch stacks", errno);
  context.uc_stack.ss_sp = static_cast<char*>(map) + guard;
  context.uc_stack.ss_size = kUsualStack;
  context.uc_link = nullptr;
  call = {fn, arg};
  ::makecontext(&context, runAndExit, 0);
  ::setcontext(&context);
  EndExhausted("cannot switch stacks", errno);
}

}  // namespace morlo
