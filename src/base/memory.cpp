#include "base/memory.h"

#include <cstddef>

// jemalloc's control interface, when jemalloc is the allocator linked in;
// with another allocator there is nothing to set.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));

namespace morlo {

void ReturnFreedPagesAtOnce() {
  if (!mallctl) return;
  // ssize_t, which is as wide as a pointer difference.
  std::ptrdiff_t none = 0;
  // Arenas made later, and arena 0, which the main thread uses.
  (void)mallctl("arenas.dirty_decay_ms", nullptr, nullptr, &none, sizeof none);
  (void)mallctl("arena.0.dirty_decay_ms", nullptr, nullptr, &none, sizeof none);
}

}  // namespace morlo
