#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

#include "base/utf8.h"
#include "client/root.h"

// jemalloc's settings, read as it starts. Left empty here: the entry point
// fills it in when the address space is limited (src/entry-<processor>.S).
extern "C" {
__attribute__((used)) const char* malloc_conf = nullptr;
}

namespace {

// Thread stacks under a limit on the address space (ulimit -v; the entry
// point refuses to start under too small a one). glibc gives each thread the
// stack limit (8 MiB by default) in address space, and gRPC waits for ever
// on a thread it could not start; none of ours or gRPC's needs that much.
constexpr size_t kLimitedThreadStack = size_t{1} << 20;

// Memory that runs out ends the process with an error, wherever it ran out:
// much of what allocates (the RPC library's threads, functions that may not
// throw) could only abort on the exception. Nothing here allocates.
void outOfMemory() {
  static constexpr char kText[] = "Error: out of memory\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(1);
}

__attribute__((constructor(101))) void prepareForLimits() {
  std::set_new_handler(outOfMemory);
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  if (::pthread_attr_setstacksize(&attr, kLimitedThreadStack) == 0) ::pthread_setattr_default_np(&attr);
  ::pthread_attr_destroy(&attr);
}

}  // namespace

int main(int argc, char** argv) {
  // Errors travel as values; this is the last guard, so that nothing that
  // escapes ends the process in an abort.
  try {
    return morlo::client::Execute(morlo::cli::Args(argv + 1, argv + argc), morlo::IOStreams::System());
  } catch (const std::exception& e) {
    std::cerr << "Error: " << morlo::EscapeControls(e.what()) << "\n";
  } catch (...) {
    std::cerr << "Error: unexpected failure\n";
  }
  return 1;
}
