#include "base/libraries.h"

#include <mutex>

// Bounds of the set-aside initialisers, defined by cmake/deferred-init.ld;
// weak, so that a program linked without it sees an empty range.
extern "C" {
using Initialiser = void (*)();
extern const Initialiser __morlo_deferred_init_start[] __attribute__((weak, visibility("hidden")));
extern const Initialiser __morlo_deferred_init_end[] __attribute__((weak, visibility("hidden")));
}

namespace morlo {

void InitLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const Initialiser* f = __morlo_deferred_init_start; f != __morlo_deferred_init_end; ++f) (*f)();
  });
}

}  // namespace morlo
